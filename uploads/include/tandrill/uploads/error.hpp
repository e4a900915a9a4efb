#pragma once

// The one error type of uploads: a short code that the page receives, and a
// display text for the log.

#include <cstdint>
#include <string>

namespace tandrill::uploads {

struct UploadError {
  enum class Kind { Denied, TooLarge, Network, Status, UnsupportedSource };
  Kind kind = Kind::Denied;
  std::uint16_t status = 0;  // Kind::Status only

  std::string code() const;  // "denied", "too_large", "network", "status:{}", "unsupported_source"
  std::string text() const;  // "Upload refused by policy", ...
  friend bool operator==(const UploadError&, const UploadError&) = default;
};

}  // namespace tandrill::uploads
