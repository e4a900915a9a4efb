#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tandrill/base/text.hpp"
#include "tandrill/base/url.hpp"

namespace url = tandrill::base::url;
namespace text = tandrill::base::text;

namespace {

// Control and non-ASCII characters escaped, so that a failing row can be read.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Each row is what Node's `new URL(s)` gave; see fixtures/make-url-cases.mjs.
TEST(Url, AgreesWithNodeOnTheFixture) {
  std::ifstream in(std::string(TANDRILL_TEST_DIR) + "/fixtures/url-cases.json");
  ASSERT_TRUE(in) << "fixture missing";
  const auto fixture = nlohmann::json::parse(in);
  const auto& rows = fixture.at("rows");
  ASSERT_FALSE(rows.empty());

  for (const auto& row : rows) {
    std::u16string units;
    for (const auto& u : row.at("input")) units.push_back(static_cast<char16_t>(u.get<unsigned>()));
    const std::string input = text::to_utf8(units);
    SCOPED_TRACE(printable(input));

    const auto got = url::parse(input);
    const bool ok = row.at("ok").get<bool>();
    EXPECT_EQ(got.has_value(), ok) << "parse success differs";
    if (!ok || !got) continue;

    std::string protocol = row.at("protocol").get<std::string>();
    ASSERT_TRUE(protocol.ends_with(':'));
    protocol.pop_back();
    EXPECT_EQ(got->scheme, protocol);
    EXPECT_EQ(got->username, row.at("username").get<std::string>());
    EXPECT_EQ(got->password, row.at("password").get<std::string>());
    // Node writes "" for a null host as well as for an empty one.
    EXPECT_EQ(got->host.value_or(""), row.at("hostname").get<std::string>());
    const std::string port = row.at("port").get<std::string>();
    EXPECT_EQ(got->port ? std::to_string(*got->port) : "", port);
    EXPECT_EQ(got->pathname(), row.at("pathname").get<std::string>());
    EXPECT_EQ(got->search(), row.at("search").get<std::string>());
    EXPECT_EQ(got->hash(), row.at("hash").get<std::string>());
    EXPECT_EQ(got->href(), row.at("href").get<std::string>());
    if (row.contains("origin")) {
      EXPECT_EQ(got->origin(), row.at("origin").get<std::string>());
    }
    // The href reads back as the same URL.
    EXPECT_EQ(url::parse(got->href()), got);
  }
}

// What Node cannot show: a null host against an empty one.
TEST(Url, NullAndEmptyHostsStayApart) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"mailto:a@b", std::nullopt}, {"tel:+1", std::nullopt},   {"foo:/x", std::nullopt},
      {"foo:", std::nullopt},       {"ftps:x", std::nullopt},   {"ftps://", ""},
      {"ftps:///x", ""},            {"foo://", ""},             {"foo://?q", ""},
      {"file:///x", ""},            {"file:x", ""},             {"file://localhost/", ""},
      {"file://C:/x", ""},          {"ftps://x", "x"},          {"http:x", "x"},
  };
  for (const auto& c : cases) {
    const auto got = url::parse(c.input);
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(got->host, c.host) << c.input;
  }
}

TEST(Url, ResultCarriesEveryComponent) {
  EXPECT_EQ(url::parse("HTTPS://User:Pw@Ex%41mple.COM:8443/p/../q?r#f"),
            (url::Url{"https", "User", "Pw", "example.com", 8443, {"q"}, std::nullopt, "r", "f"}));
  EXPECT_EQ(url::parse("FOO://H:0"), (url::Url{"foo", "", "", "H", 0, {}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(url::parse("wss://x:443"), (url::Url{"wss", "", "", "x", std::nullopt, {""}, std::nullopt, {}, {}}));
  EXPECT_EQ(url::parse("mailto:a@b?"), (url::Url{"mailto", "", "", std::nullopt, std::nullopt, {}, "a@b", "", {}}));
  // An empty query or fragment is kept apart from none, though the getters
  // show both as "".
  const auto empty = url::parse("http://x/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->href(), "http://x/?#");
  EXPECT_EQ(empty->href_without_fragment(), "http://x/?");
  EXPECT_EQ(url::parse("https://x/a?b#c")->href_without_fragment(), "https://x/a?b");
}

// Node gives no reason for a refusal; the descriptions are this parser's.
TEST(Url, EachFailureHasItsDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"sign-in-success", "relative URL without a base"},
      {"//x/y", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"foo://:80/", "empty host"},
      {"http://x:65536/", "invalid port number"},
      {"http://x:8a/", "invalid port number"},
      {"http://1.2.3.999/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://%C3.de/", "invalid international domain name"},
      {"http://a b/", "invalid domain character"},
      {"http://a%25b.com/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
  };
  for (const auto& [input, text] : cases) {
    const auto got = url::parse(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(url::describe(got.error()), text) << input;
  }
}

// Byte strings that are not UTF-8 cannot come from a JavaScript string; an
// invalid sequence must act as U+FFFD wherever it stands.
TEST(Url, InvalidUtf8CountsAsReplacementCharacter) {
  struct Case {
    const char* input;
    std::optional<std::string> host;  // nullopt: the parse fails
  };
  const Case cases[] = {
      {"foo://\xFF/", "%EF%BF%BD"},
      {"foo://a\xC3/", "a%EF%BF%BD"},
      {"foo://\xED\xA0\x80/", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // an encoded surrogate
      {"http://\xFF/", std::nullopt},
      {"http://m\xC3nchen.de/", std::nullopt},
      {"http://x/\xFF?\xFE#\xC0", "x"},
      {"\xFFhttp://x/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = url::parse(c.input);
    ASSERT_EQ(got.has_value(), c.host.has_value()) << printable(c.input);
    if (got) {
      EXPECT_EQ(got->host, c.host) << printable(c.input);
    }
  }
  const auto mailto = url::parse("mailto:\xFF");
  ASSERT_TRUE(mailto.has_value());
  EXPECT_EQ(mailto->host, std::nullopt);
}

// NUL is an ordinary byte of the view, not its end.
TEST(Url, EmbeddedNulIsPartOfTheInput) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(url::parse("http://a\0b/"sv).has_value());
  EXPECT_FALSE(url::parse("foo://a\0b/"sv).has_value());
  const auto trimmed = url::parse("\0http://x/\0"sv);
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->host, "x");
}

// Node 20 departs from UTS #46 in three places, so these rows are kept out of
// its fixture; ICU, which the browsers use, follows it.
// - Once a domain holds a right-to-left label, every label must pass the bidi
//   rule, which wants each to start with a letter of strong direction.
// - A joiner is valid only right after a virama (or between joining letters),
//   so a second joiner in a row is not.
// - A Punycode label must decode to something that is not plain ASCII.
TEST(Url, DomainsFollowUts46WhereNodeDoesNot) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"http://a\u05D0.com/", std::nullopt},
      {"http://1\u05D0.com/", std::nullopt},
      {"http://\u05D0.1a/", std::nullopt},
      {"http://\u05D0.a\u05D1/", std::nullopt},
      {"http://\u0661/", std::nullopt},
      {"http://\u05D0.a/", "xn--4db.a"},
      {"http://\u0915\u094D\u200C\u200D.in/", std::nullopt},
      {"http://\u0915\u094D\u200D\u200D.in/", std::nullopt},
      {"http://\u0915\u094D\u200D.in/", "xn--11b6iy14e.in"},
      {"http://xn--a-/", std::nullopt},
      {"http://xn--xn--/", std::nullopt},
      {"http://xn--ab-.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = url::parse(c.input);
    ASSERT_EQ(got.has_value(), c.host.has_value()) << printable(c.input);
    if (got) {
      EXPECT_EQ(got->host, c.host) << printable(c.input);
    }
  }
}

namespace {

// The path of file URLs, as Node's `new URL(s).pathname` shows it (segments
// joined by "/", percent-encoded).
TEST(Url, FilePathSegments) {
  struct Case {
    const char* input;
    const char* pathname;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a%20b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:x", "/x"},
      {"file:/x/y", "/x/y"},
      {"file:", "/"},
      {"file:///", "/"},
      {"file:///a/./b/../c", "/a/c"},
      {"file:///a/%2e/b/%2E%2e/c", "/a/c"},
      {"file:///a/.%2E/b", "/b"},
      {"file:///../../x", "/x"},
      {"file:///a/b/..", "/a/"},
      {"file:///a/b/.", "/a/b/"},
      {"file:///a\\b", "/a/b"},
      {"file:///a/b?q#f", "/a/b"},
      {"file:///a//b", "/a//b"},
      {"file://C:/x/../..", "/C:/"},
      {"file:///c|/x", "/c:/x"},
      {"file:///a/..%2fb", "/a/..%2fb"},
  };
  for (const auto& c : cases) {
    const auto got = url::parse(c.input);
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(got->pathname(), c.pathname) << c.input;
  }
  EXPECT_EQ(url::parse("file://server/share/x")->host, "server");
  EXPECT_EQ(url::parse("file://server/share/x")->path, (std::vector<std::string>{"share", "x"}));
  EXPECT_EQ(url::parse("file:///a b/\xC3\xA9")->path, (std::vector<std::string>{"a%20b", "%C3%A9"}));
}

}  // namespace
