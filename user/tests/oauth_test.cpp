#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tandrill/user/services/oauth.hpp"

namespace oauth = tandrill::user::services::oauth;

namespace {

struct Row {
  const char* input;
  const char* expected;  // the target, or the error text
  bool ok;
};

constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(OauthRedirectTarget, KeepsOnlyTheOrigin) {
  const Row rows[] = {
      {"https://app.example.com", "https://app.example.com/sign-in-success", true},
      {"HTTPS://App.Example.COM/", "https://app.example.com/sign-in-success", true},
      {"http://localhost:3000/a/b?c=d#e", "http://localhost:3000/sign-in-success", true},
      {"https://x.test:443/p", "https://x.test/sign-in-success", true},
      {"http://x.test:80/p", "http://x.test/sign-in-success", true},
      {"https://x.test:80/", "https://x.test:80/sign-in-success", true},
      {"http://x.test:443/", "http://x.test:443/sign-in-success", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/sign-in-success", true},
      {"http://[::1]:9/", "http://[::1]:9/sign-in-success", true},
      {"https://m\xC3\xBCnchen.de/", "https://xn--mnchen-3ya.de/sign-in-success", true},
      {"sign-in-success", "Invalid web URL: relative URL without a base", false},
      {"", "Invalid web URL: relative URL without a base", false},
      {"https://", "Invalid web URL: empty host", false},
      {"http://x:99999/", "Invalid web URL: invalid port number", false},
      {"http://1.2.3.999/", "Invalid web URL: invalid IPv4 address", false},
      {"file:///x", "Web URL must use http or https", false},
      {"ws://x.test/", "Web URL must use http or https", false},
      {"mailto:a@b.c", "Web URL must use http or https", false},
      {"https://user@x.test/", "Web URL must not contain credentials", false},
      {"https://:secret@x.test/", "Web URL must not contain credentials", false},
      {"https://user:secret@x.test/", "Web URL must not contain credentials", false},
      {"https://@x.test/", "https://x.test/sign-in-success", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto got = oauth::redirect_target(row.input);
    ASSERT_EQ(got.has_value(), row.ok) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), row.expected);
  }
}

TEST(OauthRedirectPage, IsTheSevenLinePageWithTheEscapedTarget) {
  const std::string page = oauth::redirect_page("https://x.test/a?b=1&c='d'\"<e>");
  const std::string golden =
      "<html>\n"
      "            <head>\n"
      "                <meta http-equiv=\"refresh\" content=\"0; "
      "URL='https://x.test/a?b=1&amp;c=&#39;d&#39;&quot;&lt;e&gt;'\" />\n"
      "            </head>\n"
      "            <body>\n"
      "            </body>\n"
      "        </html>";
  EXPECT_EQ(page, golden);
  // An entity already in the target is escaped once more, as text.
  EXPECT_NE(oauth::redirect_page("https://x.test/&amp;").find("&amp;amp;"), std::string::npos);
  EXPECT_FALSE(oauth::redirect_page("").ends_with("\n"));
}

TEST(OauthNonce, HexAndForm) {
  std::array<std::uint8_t, 16> bytes{0x00, 0x01, 0x0a, 0x0f, 0x10, 0x7f, 0x80, 0xff,
                                     0x09, 0xa0, 0xab, 0xcd, 0xef, 0x02, 0x30, 0x05};
  EXPECT_EQ(oauth::nonce_hex(bytes), "00010a0f107f80ff09a0abcdef023005");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(oauth::nonce_hex(zeros), std::string(32, '0'));
  EXPECT_TRUE(oauth::is_nonce(oauth::nonce_hex(bytes)));

  struct Case {
    std::string text;
    bool nonce;
  };
  const Case cases[] = {
      {kNonce, true},
      {std::string(kNonce).substr(1), false},
      {std::string(kNonce) + "0", false},
      {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdeg0123456789abcdef", false},
      {"", false},
      {std::string("0123456789abcdef0123456789abcde\0", 32), false},
      {"0123456789abcdef0123456789abcd\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::is_nonce(c.text), c.nonce) << c.text;
}

TEST(OauthParseCallback, ChecksStateThenTokenThenCode) {
  const std::string s = std::string("state=") + kNonce;
  const std::string mismatch = "OAuth callback state does not match";
  const std::string token = "OAuth callback must not carry a token";
  const std::string one_code = "OAuth callback must carry exactly one code";
  struct Case {
    std::string address;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000/?code=abc&" + s, "abc", true},
      {"http://127.0.0.1:5000/?" + s + "&code=abc", "abc", true},
      {"http://127.0.0.1:5000/any/path?" + s + "&code=a%2Bb+c%20d", "a+b c d", true},
      {"http://other.host/x?" + s + "&code=abc&extra=1", "abc", true},
      {"http://127.0.0.1:5000/?%63ode=abc&" + s, "abc", true},
      {"http://127.0.0.1:5000/?code=abc&%73tate=" + std::string(kNonce), "abc", true},
      {"http://127.0.0.1:5000/?code=abc&" + s + "#code=zzz&code=yyy", "abc", true},
      {"http://127.0.0.1:5000/?code=%C3%A4%FF&" + s, "\xC3\xA4\xEF\xBF\xBD", true},
      {"127.0.0.1:5000/?code=abc", "Error parsing URL: relative URL without a base", false},
      {"/?code=abc&" + s, "Error parsing URL: relative URL without a base", false},
      {"http://127.0.0.1:99999/?code=abc&" + s, "Error parsing URL: invalid port number", false},
      {"http://127.0.0.1:5000/", mismatch, false},
      {"http://127.0.0.1:5000/?", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&" + s + "&" + s, mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&state=0123456789ABCDEF0123456789abcdef", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&state=1123456789abcdef0123456789abcdef", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&state=0123456789abcdef0123456789abcdee", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&state=0123456789abcdef0123456789abcde", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&state=", mismatch, false},
      {"http://127.0.0.1:5000/?code=abc&STATE=" + std::string(kNonce), mismatch, false},
      {"http://127.0.0.1:5000/#code=abc&" + s, mismatch, false},
      {"http://127.0.0.1:5000/?" + s + "&token=&code=abc", token, false},
      {"http://127.0.0.1:5000/?" + s + "&token=t&code=abc", token, false},
      {"http://127.0.0.1:5000/?" + s + "&token", token, false},
      {"http://127.0.0.1:5000/?code=abc&token=x&state=wrong", mismatch, false},
      {"http://127.0.0.1:5000/?" + s, one_code, false},
      {"http://127.0.0.1:5000/?" + s + "&code=", one_code, false},
      {"http://127.0.0.1:5000/?" + s + "&code", one_code, false},
      {"http://127.0.0.1:5000/?" + s + "&code=a&code=b", one_code, false},
      {"http://127.0.0.1:5000/?" + s + "&code=a&code=a", one_code, false},
      {"http://127.0.0.1:5000/?" + s + "&Code=abc", one_code, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = oauth::parse_callback(c.address, kNonce);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.expected);
  }
}

// A malformed expected nonce accepts nothing, not even its own text.
TEST(OauthParseCallback, AMalformedExpectedNonceFailsEveryState) {
  for (const std::string expected : {"", "ABCDEF0123456789abcdef0123456789", "0123456789abcdef0123456789abcde",
                                     "0123456789abcdef0123456789abcdef0"}) {
    for (const std::string& state : {std::string(), expected, std::string(kNonce)}) {
      const auto got = oauth::parse_callback("http://127.0.0.1:1/?code=abc&state=" + state, expected);
      ASSERT_FALSE(got) << expected << " / " << state;
      EXPECT_EQ(got.error(), "OAuth callback state does not match");
    }
  }
}

TEST(OauthCallbackPayload, IsTheCodeObject) {
  EXPECT_EQ(tandrill::base::json::write(oauth::to_json({"a\"b"})), R"({"code":"a\"b"})");
}
