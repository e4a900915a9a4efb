#pragma once

// What an upload ticket must satisfy before its file is opened. The library
// knows no host names: the caller hands in the URL rule.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/url.hpp"
#include "tandrill/uploads/error.hpp"

namespace tandrill::uploads {

// Decides whether a parsed URL may be reached.
class UrlRule {
 public:
  virtual ~UrlRule() = default;
  virtual bool allows(const base::url::Url& url) const = 0;
};

// One pre-signed upload, as the page hands it over.
struct UploadTicket {
  std::string url;
  std::string content_type;
  // Further request headers; std::map orders the names byte by byte.
  std::map<std::string, std::string> headers;
  // The most the caller will send; a "content-length" header must equal it.
  std::uint64_t max_bytes = 0;
  friend bool operator==(const UploadTicket&, const UploadTicket&) = default;
};

struct UploadPolicy {
  std::shared_ptr<const UrlRule> rule;
  // Lower-case names.
  std::vector<std::string> allowed_headers;
  std::uint64_t max_bytes = 0;
  bool https_only = true;
};

// The parsed URL of a ticket that passes every test, or denied. Reads both
// and changes neither.
std::expected<base::url::Url, UploadError> validate_ticket(const UploadPolicy& policy, const UploadTicket& ticket);

// A carriage return or a line feed anywhere.
bool has_line_break(std::string_view text);

// One or more ASCII digits and nothing else, a number that fits 64 bits and
// equals the byte limit, and a byte limit not above the maximum.
bool content_length_is_valid(std::string_view value, std::uint64_t byte_limit, std::uint64_t max_bytes);

}  // namespace tandrill::uploads
