// The object-storage host rule, its two checks, the download policy of the
// build and the URL gate of a download.
#include <gtest/gtest.h>

#include "tandrill/base/url.hpp"
#include "tandrill/clipboard/services/fetch.hpp"

using namespace tandrill::clipboard::services::fetch;
namespace url = tandrill::base::url;

namespace {

// The service domain of the rules built here, under the reserved .test suffix, so no case depends
// on a real storage host.
constexpr const char* kDomain = "storage.test";

// A URL that does not parse counts as refused, so a false result does not tell a parser failure
// from a refusal by the rule.
bool allows(const HostRule& rule, const char* text) {
  const auto parsed = url::parse(text);
  return parsed && rule.allows(*parsed);
}

// Runs one table through HostRule, each row with its own buckets and region. Refused URLs can be
// compared with accepted neighbours, as with /photos/, where the key is empty, and /photos//,
// where the key is a single slash.
TEST(HostRule, TheEdgeCases) {
  const BucketSetting photos = BucketList{"photos"};
  struct Case {
    BucketSetting buckets;
    // The region configured for the rule, not one read from the URL; a URL that names another
    // region is refused.
    const char* region;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // The four host shapes; the global ones only with us-east-1.
      {photos, "us-east-1", "https://s3.storage.test/photos/a", true},
      {photos, "us-east-1", "https://s3.us-east-1.storage.test/photos/a", true},
      {photos, "us-east-1", "https://photos.s3.storage.test/a", true},
      {photos, "us-east-1", "https://photos.s3.us-east-1.storage.test/a", true},
      {photos, "eu-west-1", "https://s3.storage.test/photos/a", false},
      {photos, "eu-west-1", "https://photos.s3.storage.test/a", false},
      {photos, "eu-west-1", "https://s3.eu-west-1.storage.test/photos/a", true},
      {photos, "eu-west-1", "https://photos.s3.eu-west-1.storage.test/a", true},
      {photos, "us-east-1", "https://photos.s3.eu-west-1.storage.test/a", false},
      // Path style needs an object key; virtual-hosted takes "/".
      {photos, "us-east-1", "https://s3.storage.test/photos", false},
      {photos, "us-east-1", "https://s3.storage.test/photos/", false},
      {photos, "us-east-1", "https://s3.storage.test/", false},
      {photos, "us-east-1", "https://s3.storage.test/photos//", true},
      {photos, "us-east-1", "https://photos.s3.storage.test/", true},
      {photos, "us-east-1", "https://photos.s3.storage.test", true},
      // Ports and schemes.
      {photos, "us-east-1", "https://photos.s3.storage.test:8443/a", false},
      {photos, "us-east-1", "https://photos.s3.storage.test:443/a", true},
      {photos, "us-east-1", "http://photos.s3.storage.test/a", false},
      {photos, "us-east-1", "http://photos.s3.storage.test:443/a", false},
      {photos, "us-east-1", "wss://photos.s3.storage.test/a", false},
      // Encoded dots, slashes and backslashes anywhere, in either case.
      {photos, "us-east-1", "https://photos.s3.storage.test/a%2Fb", false},
      {photos, "us-east-1", "https://photos.s3.storage.test/a%2fb", false},
      {photos, "us-east-1", "https://photos.s3.storage.test/a%2e", false},
      {photos, "us-east-1", "https://photos.s3.storage.test/a%2Epng", false},
      {photos, "us-east-1", "https://photos.s3.storage.test/a%5Cb", false},
      {photos, "us-east-1", "https://s3.storage.test/photos/x%2e%2e", false},
      {photos, "us-east-1", "https://photos.s3.storage.test/a.png", true},
      {photos, "us-east-1", "https://photos.s3.storage.test/a..png", true},
      // The query is not examined.
      {photos, "us-east-1", "https://photos.s3.storage.test/a?x=%2e%2F", true},
      // Hosts outside the four shapes.
      {photos, "us-east-1", "https://storage.test/photos/a", false},
      {photos, "us-east-1", "https://.storage.test/photos/a", false},
      {photos, "us-east-1", "https://photos.storage.test/a", false},
      {photos, "us-east-1", "https://photos.s3.storage.test.evil/a", false},
      {photos, "us-east-1", "https://photos.s3.evilstorage.test/a", false},
      {photos, "us-east-1", "https://photos.s3x.storage.test/a", false},
      {photos, "us-east-1", "https://[::1]/photos/a", false},
      // Buckets.
      {AnyBucket{}, "us-east-1", "https://192.168.1.1.s3.storage.test/a", false},
      {AnyBucket{}, "us-east-1", "https://1.2.3.256.s3.storage.test/a", true},
      {AnyBucket{}, "us-east-1", "https://1.2.3.007.s3.storage.test/a", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/a..b/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/-abc/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/abc-/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/ab/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/xn--abc/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/Photos/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/sthree-x/k", false},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/amzn-s3-demo-x/k", false},
      // The host is lower-cased by the parser, so an upper-case virtual
      // bucket reads as its lower-case name.
      {photos, "us-east-1", "https://PHOTOS.s3.storage.test/a", true},
      // The regional virtual-hosted form splits at the last ".s3.".
      {BucketList{"my.s3.data"}, "us-east-1", "https://my.s3.data.s3.us-east-1.storage.test/a", true},
      {BucketList{"my"}, "us-east-1", "https://my.s3.data.s3.us-east-1.storage.test/a", false},
      // A prefix that begins with "s3." is path style: region "x.s3".
      {AnyBucket{}, "us-east-1", "https://s3.x.s3.storage.test/photos/a", false},
      // Region shapes.
      {AnyBucket{}, "us-east", "https://s3.us-east.storage.test/photos/a", false},
      {AnyBucket{}, "u-east-1", "https://s3.u-east-1.storage.test/photos/a", false},
      {AnyBucket{}, "us--east-1", "https://s3.us--east-1.storage.test/photos/a", false},
      {AnyBucket{}, "US-east-1", "https://photos.s3.US-east-1.storage.test/a", false},
      {AnyBucket{}, "us-gov-west-1", "https://s3.us-gov-west-1.storage.test/photos/a", true},
      {AnyBucket{}, "ap-southeast-2", "https://photos.s3.ap-southeast-2.storage.test/a", true},
      // Bucket lists: entries trimmed, compared byte for byte.
      {BucketList{"alpha, beta"}, "us-east-1", "https://beta.s3.storage.test/a", true},
      {BucketList{"alpha, beta"}, "us-east-1", "https://alpha.s3.storage.test/a", true},
      {BucketList{"alpha, beta"}, "us-east-1", "https://s3.storage.test/Beta/a", false},
      {BucketList{"alpha, beta"}, "us-east-1", "https://gamma.s3.storage.test/a", false},
      {BucketList{"alpha,\xC2\xA0" "beta\xE3\x80\x80"}, "us-east-1", "https://beta.s3.storage.test/a", true},
      {BucketList{"alpha,,beta"}, "us-east-1", "https://beta.s3.storage.test/a", true},
      // None refuses everything; any takes every well-formed bucket.
      {NoBucket{}, "us-east-1", "https://photos.s3.storage.test/a", false},
      {AnyBucket{}, "us-east-1", "https://whatever-1.s3.storage.test/a", true},
      {AnyBucket{}, "us-east-1", "https://s3.storage.test/whatever-1/a", true},
  };
  for (const auto& c : cases) {
    const HostRule rule(c.buckets, c.region, kDomain);
    // The URL and region go into the message, since a failure reports the same source line for
    // every row.
    EXPECT_EQ(allows(rule, c.url), c.allowed) << c.url << " in region " << c.region;
  }
}

// Calls the bucket name check directly, without a URL, so a failure here separates the name rule
// from the host parsing.
TEST(HostRule, BucketNames) {
  const std::pair<const char*, bool> cases[] = {
      {"abc", true},          {"ab", false},          {"a.b", true},           {"a..b", false},
      {"-abc", false},        {"abc-", false},        {".abc", false},         {"abc.", false},
      {"a_b", false},         {"aBc", false},         {"192.168.1.1", false},  {"1.2.3.256", true},
      {"0.0.0.0", false},     {"1.2.3", true},        {"1.2.3.4.5", true},     {"1.2.3.04", false},
      {"xn--abc", false},     {"xn-a", true},          {"sthree-a", false},     {"sthree", true},
      {"amzn-s3-demo-a", false}, {"amzn-s3-demo", true}, {"my.s3.data", true},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_bucket_name(name), ok) << name;
  // The longest accepted name has 63 characters; abc and ab in the table mark the lower bound of
  // three.
  EXPECT_TRUE(is_bucket_name(std::string(63, 'a')));
  EXPECT_FALSE(is_bucket_name(std::string(64, 'a')));
}

TEST(HostRule, RegionShapes) {
  // Accepted shapes are lower-case parts joined by hyphens and closed by a number. Two letters
  // come first, so u-east-1 and use-ast-1 fail; at least one word must stand between, so us-1 and
  // us--1 fail; and nothing may follow the digits, not even a space.
  const std::pair<const char*, bool> cases[] = {
      {"us-east-1", true},   {"us-east", false},   {"u-east-1", false},   {"us--east-1", false},
      {"US-east-1", false},  {"us-East-1", false}, {"us-east-", false},   {"us-east-1a", false},
      {"use-ast-1", false},  {"us-1", false},      {"us--1", false},      {"-us-east-1", false},
      {"us-east-1 ", false}, {"x.s3", false},
  };
  // The same value goes in as both arguments, so the comparison with the configured region holds
  // and a refusal can only come from the shape.
  for (const auto& [region, ok] : cases) EXPECT_EQ(region_allowed(region, region), ok) << region;
  // More than one middle word is allowed, and the closing number may have two digits.
  EXPECT_TRUE(region_allowed("us-gov-west-1", "us-gov-west-1"));
  EXPECT_TRUE(region_allowed("ap-southeast-22", "ap-southeast-22"));
  EXPECT_FALSE(region_allowed("eu-west-1", "us-east-1")) << "well formed, but not the configured one";
}

// Pins what FetchPolicy::s3() holds in the test build. The download tests build on these values:
// their kHost uses this bucket and domain, and their kCap repeats max_bytes, so all of them must
// change together.
TEST(FetchPolicy, ReflectsTheTestBuildsSettings) {
  const FetchPolicy p = FetchPolicy::s3();
  EXPECT_EQ(p.host_rule.buckets(), BucketSetting{BucketList{"tandrill-test"}});
  EXPECT_EQ(p.host_rule.region(), "us-east-1");
  EXPECT_EQ(p.host_rule.service_domain(), "storage.test");
  EXPECT_EQ(p.max_bytes, 8'388'637u);
  EXPECT_TRUE(p.https_only);
  // Virtual-hosted and path style both reach the configured bucket; the third URL has an accepted
  // shape and fails on its bucket alone.
  EXPECT_TRUE(validate_url(p, "https://tandrill-test.s3.storage.test/copies/a.png"));
  EXPECT_TRUE(validate_url(p, "https://s3.us-east-1.storage.test/tandrill-test/a.png"));
  EXPECT_FALSE(validate_url(p, "https://other.s3.storage.test/copies/a.png"));
}

// The gate returns the parsed URL or the single text kUrlNotAllowed, whatever the cause of the
// refusal.
TEST(ValidateUrl, RefusesWithOneText) {
  const FetchPolicy https_only{HostRule(BucketList{"photos"}, "us-east-1", kDomain), kMaxBytes, true};
  // Differs from https_only in the last argument alone, which turns the HTTPS requirement off.
  const FetchPolicy plain_too{HostRule(BucketList{"photos"}, "us-east-1", kDomain), kMaxBytes, false};
  // User information is refused when either the name or the password has content, while a bare @
  // leaves both empty and passes. Upper case and /./ are accepted because the parser normalises
  // them. Port 99999 is above 65535, the highest a URL can carry.
  const std::pair<const char*, bool> cases[] = {
      {"https://photos.s3.storage.test/a", true},
      {"HTTPS://Photos.S3.Storage.Test/./a", true},
      {"https://user@photos.s3.storage.test/a", false},
      {"https://:pw@photos.s3.storage.test/a", false},
      {"https://@photos.s3.storage.test/a", true},
      {"https://photos.s3.storage.test:8443/a", false},
      {"photos.s3.storage.test/a", false},
      {"https://photos.s3.storage.test:99999/a", false},
      {"ftp://photos.s3.storage.test/a", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto got = validate_url(https_only, text);
    EXPECT_EQ(got.has_value(), ok) << text;
    // error() may be called only when there is no value, hence the guard.
    if (!got) {
      EXPECT_EQ(got.error(), kUrlNotAllowed) << text;
    }
  }
  // The http branch: passes the scheme test without https only, and the
  // host rule still refuses it.
  EXPECT_FALSE(validate_url(https_only, "http://photos.s3.storage.test/a"));
  EXPECT_EQ(validate_url(plain_too, "http://photos.s3.storage.test/a").error(), kUrlNotAllowed);
  EXPECT_TRUE(validate_url(plain_too, "https://photos.s3.storage.test/a"));
  // The caller sends the serialisation, not the text it was given.
  EXPECT_EQ(validate_url(https_only, "https://PHOTOS.s3.storage.test:443/x/../a b?q r#f")->href_without_fragment(),
            "https://photos.s3.storage.test/a%20b?q%20r");
}

}  // namespace
