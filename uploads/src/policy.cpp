/*
 * Decides whether an upload ticket may be used, by testing its URL, byte limit, content type and
 * headers in turn. The first failed test ends it, and each failure gives the same Denied error, so
 * the caller does not learn which test it was.
 */
#include "tandrill/uploads/policy.hpp"

#include <algorithm>

namespace tandrill::uploads {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool content_length_is_valid(std::string_view value, std::uint64_t byte_limit, std::uint64_t max_bytes) {
  if (value.empty()) return false;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap: after 1844674407370955161 a digit 5 still fits
    // 64 bits, and a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  return n == byte_limit && byte_limit <= max_bytes;
}

std::expected<base::url::Url, UploadError> validate_ticket(const UploadPolicy& policy, const UploadTicket& ticket) {
  const auto denied = std::unexpected(UploadError{UploadError::Kind::Denied});
  auto url = base::url::parse(ticket.url);
  if (!url) return denied;
  if (policy.https_only) {
    if (url->scheme != "https" || url->port) return denied;
  } else if (url->scheme != "https" && url->scheme != "http") {
    return denied;
  }
  if (url->has_credentials()) return denied;
  // A policy without a rule denies every URL.
  if (!policy.rule || !policy.rule->allows(*url)) return denied;
  if (ticket.max_bytes > policy.max_bytes) return denied;
  if (ticket.content_type.empty() || has_line_break(ticket.content_type)) return denied;

  std::vector<std::string> seen;
  for (const auto& [name, value] : ticket.headers) {
    std::string lower = ascii_lower(name);
    if (std::find(policy.allowed_headers.begin(), policy.allowed_headers.end(), lower) ==
        policy.allowed_headers.end()) {
      return denied;
    }
    // The map tells "X-A" from "x-a", so both can be present; compared in lower case, the second
    // is a duplicate.
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return denied;
    // A line break in a value would start a further header line in the request.
    if (has_line_break(value)) return denied;
    if (lower == "if-none-match" && value != "*") return denied;
    if (lower == "content-length" && !content_length_is_valid(value, ticket.max_bytes, policy.max_bytes)) {
      return denied;
    }
    seen.push_back(std::move(lower));
  }
  return std::move(*url);
}

}  // namespace tandrill::uploads
