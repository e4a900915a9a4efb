/*
 * Checks the rules that decide whether an upload ticket may be used, without any network. Tickets
 * go through validate_ticket with a policy whose URL rule accepts a single host and counts its
 * calls, so the tests see both the verdict and whether the rule was reached at all. A pass gives
 * the parsed URL; each refusal in the table must be the same Denied error, whatever its reason.
 * The last tests cover the line-break and content-length helpers directly, and the codes and texts
 * of the errors.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tandrill/uploads/policy.hpp"

using namespace tandrill;
using uploads::UploadError;
using uploads::UploadPolicy;
using uploads::UploadTicket;

namespace {

// Allows one host and counts how often it was asked.
class OneHost final : public uploads::UrlRule {
 public:
  explicit OneHost(std::string host) : host_(std::move(host)) {}
  // Counts the call before comparing, so refusals are counted too. A URL without a host compares
  // unequal to the string and is refused.
  bool allows(const base::url::Url& url) const override {
    ++asked;
    return url.host == host_;
  }
  // Mutable because allows is const in the interface.
  mutable std::atomic<int> asked{0};

 private:
  std::string host_;
};

constexpr const char* kUrl = "https://b.s3.storage.test/k?X-Sig=abc";

// The rule is shared with the policy, so a test can read its counter after validation. `rule` has
// to stay declared before `policy`: members are initialised in that order, and the policy takes
// its pointer from it.
struct Policy {
  std::shared_ptr<OneHost> rule = std::make_shared<OneHost>("b.s3.storage.test");
  UploadPolicy policy{rule, {"if-none-match", "content-length"}, 8'388'637, true};
};

// Each row is one ticket, mostly differing from a valid one in a single point, with `what` naming
// it in a failure.
TEST(ValidateTicket, TheTicketTable) {
  struct Case {
    const char* what;
    UploadTicket ticket;
    bool passes;
  };
  // A content-length must be all digits and equal the ticket's byte limit as a number, so "0100"
  // passes for 100 and "99" does not. Two rows use a limit of 0 on purpose: an empty value read as
  // 0 would match it, and so would 18446744073709551616, which is 2^64 and wraps to 0 in 64 bits.
  const Case cases[] = {
      {"no headers", {kUrl, "image/png", {}, 100}, true},
      {"both allowed headers, any case", {kUrl, "image/png", {{"If-None-Match", "*"}, {"Content-Length", "100"}}, 100},
       true},
      {"if-none-match with an entity tag", {kUrl, "image/png", {{"if-none-match", "\"abc\""}}, 100}, false},
      {"if-none-match with a star and a blank", {kUrl, "image/png", {{"if-none-match", "* "}}, 100}, false},
      {"content-length with a sign", {kUrl, "image/png", {{"content-length", "+100"}}, 100}, false},
      {"content-length with a blank", {kUrl, "image/png", {{"content-length", "100 "}}, 100}, false},
      {"content-length in hex", {kUrl, "image/png", {{"content-length", "0x64"}}, 100}, false},
      {"content-length with a leading zero", {kUrl, "image/png", {{"content-length", "0100"}}, 100}, true},
      {"content-length empty", {kUrl, "image/png", {{"content-length", ""}}, 0}, false},
      {"content-length other than the limit", {kUrl, "image/png", {{"content-length", "99"}}, 100}, false},
      {"content-length past 64 bits", {kUrl, "image/png", {{"content-length", "18446744073709551616"}}, 0}, false},
      {"names that differ only in case",
       {kUrl, "image/png", {{"Content-Length", "100"}, {"content-length", "100"}}, 100}, false},
      {"authorization", {kUrl, "image/png", {{"authorization", "Bearer x"}}, 100}, false},
      {"host", {kUrl, "image/png", {{"host", "b.s3.storage.test"}}, 100}, false},
      {"a storage class", {kUrl, "image/png", {{"x-amz-storage-class", "STANDARD"}}, 100}, false},
      {"CR in the content type", {kUrl, "image/png\r", {}, 100}, false},
      {"LF in a header value", {kUrl, "image/png", {{"if-none-match", "*\n"}}, 100}, false},
      {"an empty content type", {kUrl, "", {}, 100}, false},
      {"a byte limit of exactly the maximum", {kUrl, "image/png", {}, 8'388'637}, true},
      {"a byte limit above the maximum", {kUrl, "image/png", {}, 8'388'638}, false},
      {"http", {"http://b.s3.storage.test/k", "image/png", {}, 100}, false},
      {"a user name", {"https://u@b.s3.storage.test/k", "image/png", {}, 100}, false},
      {"only a password", {"https://:p@b.s3.storage.test/k", "image/png", {}, 100}, false},
      {"port 443 written out", {"https://b.s3.storage.test:443/k", "image/png", {}, 100}, true},
      {"another host", {"https://c.s3.storage.test/k", "image/png", {}, 100}, false},
      {"not a URL", {"b.s3.storage.test/k", "image/png", {}, 100}, false},
  };
  for (const auto& c : cases) {
    // A fresh policy and rule for each row, so the rows do not depend on their order.
    Policy p;
    const auto got = uploads::validate_ticket(p.policy, c.ticket);
    EXPECT_EQ(got.has_value(), c.passes) << c.what;
    if (!got) {
      EXPECT_EQ(got.error(), UploadError{UploadError::Kind::Denied}) << c.what;
    }
  }
}

// The caller gets the normalised URL, not the ticket's text: scheme and host in lower case, the
// default port 443 dropped, "/a/../k" resolved to "/k", and the fragment left out by the accessor.
TEST(ValidateTicket, GivesTheParsedUrl) {
  Policy p;
  const auto got = uploads::validate_ticket(p.policy, {"HTTPS://B.s3.storage.test:443/a/../k?q#f", "x/y", {}, 1});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->href_without_fragment(), "https://b.s3.storage.test/k?q");
}

// The scheme and port checks come first, so the rule is not consulted about a URL that is refused
// anyway.
TEST(ValidateTicket, AnExplicitPortIsRefusedBeforeTheRuleIsAsked) {
  Policy p;
  EXPECT_FALSE(uploads::validate_ticket(p.policy, {"https://b.s3.storage.test:8443/k", "image/png", {}, 1}));
  EXPECT_FALSE(uploads::validate_ticket(p.policy, {"http://b.s3.storage.test/k", "image/png", {}, 1}));
  EXPECT_EQ(p.rule->asked, 0);
  // Without https required, http and any port reach the rule.
  p.policy.https_only = false;
  EXPECT_TRUE(uploads::validate_ticket(p.policy, {"http://b.s3.storage.test:8080/k", "image/png", {}, 1}));
  EXPECT_FALSE(uploads::validate_ticket(p.policy, {"ftp://b.s3.storage.test/k", "image/png", {}, 1}));
  // Only the http URL reached the rule. Dropping the https requirement does not admit other
  // schemes: ftp is refused before the rule is asked.
  EXPECT_EQ(p.rule->asked, 1);
}

// The ticket is otherwise acceptable, with https and a limit of 1 under the cap of 100, so the
// null rule alone refuses it. A policy that was not given a rule is closed, not open.
TEST(ValidateTicket, NoRuleAllowsNothing) {
  UploadPolicy policy{nullptr, {}, 100, true};
  EXPECT_FALSE(uploads::validate_ticket(policy, {kUrl, "image/png", {}, 1}));
}

// Only CR and LF count as line breaks; a tab and a vertical tab do not. For the length, the second
// argument is the ticket's limit and the third the maximum: 100 matches a limit of 100 but fails
// under a maximum of 99. The largest 64-bit value, 18446744073709551615, must still parse.
TEST(UploadPolicyChecks, LineBreaksAndContentLength) {
  EXPECT_TRUE(uploads::has_line_break("a\rb"));
  EXPECT_TRUE(uploads::has_line_break("\n"));
  EXPECT_FALSE(uploads::has_line_break("a\tb\x0b"));
  EXPECT_TRUE(uploads::content_length_is_valid("18446744073709551615", UINT64_MAX, UINT64_MAX));
  EXPECT_FALSE(uploads::content_length_is_valid("100", 100, 99)) << "a limit above the maximum";
  EXPECT_FALSE(uploads::content_length_is_valid("-100", 100, 100));
  EXPECT_FALSE(uploads::content_length_is_valid("\xd9\xa1", 1, 100)) << "no digits beyond ASCII";
}

TEST(UploadError, CodesAndTexts) {
  using K = UploadError::Kind;
  // The status number is written as it is, without padding or a range check, so 7 gives
  // "status:7". The other kinds have fixed texts.
  const std::tuple<UploadError, const char*, const char*> cases[] = {
      {{K::Denied}, "denied", "Upload refused by policy"},
      {{K::TooLarge}, "too_large", "Upload is larger than allowed"},
      {{K::Network}, "network", "Upload failed: could not reach the server"},
      {{K::Status, 404}, "status:404", "Upload failed with HTTP status 404"},
      {{K::Status, 7}, "status:7", "Upload failed with HTTP status 7"},
      {{K::UnsupportedSource}, "unsupported_source", "Upload source is unavailable"},
  };
  for (const auto& [e, code, text] : cases) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.text(), text);
  }
}

}  // namespace
