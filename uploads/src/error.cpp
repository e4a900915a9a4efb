/*
 * Turns an UploadError into its short code and its display text, adding the HTTP status number to
 * both for Kind::Status.
 */
#include "tandrill/uploads/error.hpp"

namespace tandrill::uploads {

std::string UploadError::code() const {
  switch (kind) {
    case Kind::Denied:
      return "denied";
    case Kind::TooLarge:
      return "too_large";
    case Kind::Network:
      return "network";
    case Kind::Status:
      return "status:" + std::to_string(status);
    case Kind::UnsupportedSource:
      // Leaves the switch for the return below, which also gives a value outside the enumeration a
      // defined result.
      break;
  }
  return "unsupported_source";
}

std::string UploadError::text() const {
  switch (kind) {
    case Kind::Denied:
      return "Upload refused by policy";
    case Kind::TooLarge:
      return "Upload is larger than allowed";
    case Kind::Network:
      return "Upload failed: could not reach the server";
    case Kind::Status:
      return "Upload failed with HTTP status " + std::to_string(status);
    case Kind::UnsupportedSource:
      break;
  }
  return "Upload source is unavailable";
}

}  // namespace tandrill::uploads
