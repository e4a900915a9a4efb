#include "tandrill/user/services/oauth.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "tandrill/base/url.hpp"

namespace tandrill::user::services::oauth {

namespace url = base::url;

base::json::Value to_json(const OauthCallback& callback) {
  base::json::Value out = base::json::Value::object();
  out["code"] = callback.code;
  return out;
}

std::expected<std::string, std::string> redirect_target(std::string_view web_url) {
  auto parsed = url::parse(web_url);
  if (!parsed) return std::unexpected("Invalid web URL: " + std::string(url::describe(parsed.error())));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(std::string("Web URL must use http or https"));
  if (parsed->has_credentials()) return std::unexpected(std::string("Web URL must not contain credentials"));
  return parsed->origin() + "/sign-in-success";
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string redirect_page(std::string_view target) {
  std::string escaped(target);
  // The ampersand first, so the entities written after it stay as they are.
  replace_all(escaped, "&", "&amp;");
  replace_all(escaped, "<", "&lt;");
  replace_all(escaped, ">", "&gt;");
  replace_all(escaped, "\"", "&quot;");
  replace_all(escaped, "'", "&#39;");
  std::string page;
  page += "<html>\n";
  page += std::string(12, ' ') + "<head>\n";
  page += std::string(16, ' ') + "<meta http-equiv=\"refresh\" content=\"0; URL='" + escaped + "'\" />\n";
  page += std::string(12, ' ') + "</head>\n";
  page += std::string(12, ' ') + "<body>\n";
  page += std::string(12, ' ') + "</body>\n";
  page += std::string(8, ' ') + "</html>";
  return page;
}

std::string nonce_hex(std::span<const std::uint8_t, kNonceBytes> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(kNonceBytes * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool is_nonce(std::string_view text) {
  if (text.size() != kNonceBytes * 2) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

constexpr std::string_view kStateMismatch = "OAuth callback state does not match";

// Only the count, the nonce's form and the length decide early; the bytes
// are compared without an exit on the first difference.
bool state_matches(const std::vector<std::string>& states, std::string_view expected) {
  if (states.size() != 1) return false;
  if (!is_nonce(expected)) return false;
  const std::string& state = states.front();
  if (state.size() != expected.size()) return false;
  return CRYPTO_memcmp(state.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::expected<std::string, std::string> parse_callback(std::string_view address, std::string_view expected_nonce) {
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected("Error parsing URL: " + std::string(url::describe(parsed.error())));
  std::vector<std::string> codes;
  std::vector<std::string> states;
  bool token = false;
  if (parsed->query) {
    for (auto& pair : url::parse_form_urlencoded(*parsed->query)) {
      if (pair.name == "code")
        codes.push_back(std::move(pair.value));
      else if (pair.name == "state")
        states.push_back(std::move(pair.value));
      else if (pair.name == "token")
        token = true;
    }
  }
  if (!state_matches(states, expected_nonce)) return std::unexpected(std::string(kStateMismatch));
  if (token) return std::unexpected(std::string("OAuth callback must not carry a token"));
  if (codes.size() != 1 || codes.front().empty())
    return std::unexpected(std::string("OAuth callback must carry exactly one code"));
  return std::move(codes.front());
}

}  // namespace tandrill::user::services::oauth
