#pragma once

// The browser sign-in's pieces that need no listener and no shared state:
// where the browser is forwarded after sign-in, the page that forwards it,
// the form of the state value (nonce), and the check of the address the
// browser comes back with. Every function is pure and may run on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tandrill/base/json.hpp"

namespace tandrill::user::services::oauth {

inline constexpr std::size_t kNonceBytes = 16;

// The payload of the "oauth_token" event.
struct OauthCallback {
  std::string code;
  friend bool operator==(const OauthCallback&, const OauthCallback&) = default;
};
// {"code": <text>}
base::json::Value to_json(const OauthCallback& callback);

inline constexpr std::string_view kOauthTokenEvent = "oauth_token";

// "{origin}/sign-in-success" for an absolute http(s) URL without
// credentials; its path, query and fragment are dropped.
std::expected<std::string, std::string> redirect_target(std::string_view web_url);

// The seven-line HTML page whose zero-delay refresh goes to `target`,
// escaped for the attribute it stands in. No line feed after the last line.
std::string redirect_page(std::string_view target);

// Two lower-case hex digits per byte, in order.
std::string nonce_hex(std::span<const std::uint8_t, kNonceBytes> bytes);

// Exactly 32 bytes, each a digit or a lower-case letter a to f.
bool is_nonce(std::string_view text);

// The one authorisation code of a callback address whose one state equals
// `expected_nonce`. The state is compared in constant time over its length.
std::expected<std::string, std::string> parse_callback(std::string_view address, std::string_view expected_nonce);

}  // namespace tandrill::user::services::oauth
