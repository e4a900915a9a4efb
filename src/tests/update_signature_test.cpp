// Update signatures made by minisign itself: the key file, the .minisig text,
// the signed version, the streamed file hash, and SemVer precedence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tandrill/base/base64.hpp"
#include "updater/signature.hpp"

using namespace tandrill;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kComment = "tandrill-update version=0.0.55 platform=linux-x86_64";

// Two key pairs and a small file, signed by minisign in every form the tests need.
class MinisignFixture : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline std::string ours_pub, other_pub, file, good, legacy, by_other, other_version, other_platform;

  static int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  static std::string sign(const std::string& key, const std::string& comment, const std::string& extra = "") {
    auto sig = dir / "f.minisig";
    fs::remove(sig);
    auto rc = sh("minisign -S " + extra + " -s " + (dir / key).string() + " -m " + (dir / "f").string() + " -x " +
                 sig.string() + " -t '" + comment + "'");
    EXPECT_EQ(rc, 0) << "minisign -S failed";
    return slurp(sig);
  }

  static void SetUpTestSuite() {
    if (sh("command -v minisign") != 0) GTEST_FAIL() << "minisign is missing (scripts/debian-packages)";
    char tmpl[] = "/tmp/update-signature-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ASSERT_EQ(sh("minisign -G -W -p " + (dir / "ours.pub").string() + " -s " + (dir / "ours.key").string()), 0);
    ASSERT_EQ(sh("minisign -G -W -p " + (dir / "other.pub").string() + " -s " + (dir / "other.key").string()), 0);
    ours_pub = slurp(dir / "ours.pub");
    other_pub = slurp(dir / "other.pub");
    file = "#!/bin/sh\necho new build\n";
    spill(dir / "f", file);
    good = sign("ours.key", kComment);
    legacy = sign("ours.key", kComment, "-l");
    by_other = sign("other.key", kComment);
    other_version = sign("ours.key", "tandrill-update version=0.0.54 platform=linux-x86_64");
    other_platform = sign("ours.key", "tandrill-update version=0.0.55 platform=linux-aarch64");
  }

  static void TearDownTestSuite() { fs::remove_all(dir); }

  static updater::PublicKey key() {
    auto k = updater::parse_public_key(ours_pub);
    EXPECT_TRUE(k.has_value()) << k.error();
    return *k;
  }

  static std::array<unsigned char, crypto_generichash_BYTES_MAX> hash_in_pieces(std::string_view bytes) {
    updater::FileHash h;
    for (std::size_t i = 0; i < bytes.size(); i += 5) h.update(bytes.substr(i, 5));
    return h.finish();
  }
};

TEST_F(MinisignFixture, AGoodSignatureVerifiesItsTextVersionAndFile) {
  auto sig = updater::verify_signature_text(key(), good);
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_EQ(sig->trusted_comment, kComment);
  EXPECT_TRUE(updater::check_signed_version(*sig, "0.0.55", "linux-x86_64").has_value());
  auto file_ok = updater::verify_file_hash(key(), *sig, hash_in_pieces(file));
  EXPECT_TRUE(file_ok.has_value()) << file_ok.error();
}

TEST_F(MinisignFixture, RefusesEachBadSignatureWithItsText) {
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("0.0.55"), 6, "0.0.99");
  std::string bad_base64 = good;
  bad_base64.replace(bad_base64.find('\n') + 1, 4, "!!!!");
  const std::pair<std::string, std::string_view> cases[] = {
      {by_other, updater::kOtherKey},
      {legacy, updater::kUnsupportedAlgorithm},
      {tampered_comment, updater::kSignatureDoesNotVerify},
      {bad_base64, updater::kMalformedSignature},
      {good.substr(0, good.rfind("trusted comment")), updater::kMalformedSignature},
      {"", updater::kMalformedSignature},
  };
  for (const auto& [text, error] : cases) {
    auto r = updater::verify_signature_text(key(), text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST_F(MinisignFixture, TheSignedVersionAndPlatformMustMatchTheManifest) {
  for (const auto& text : {other_version, other_platform}) {
    auto sig = updater::verify_signature_text(key(), text);
    ASSERT_TRUE(sig.has_value()) << sig.error();
    auto r = updater::check_signed_version(*sig, "0.0.55", "linux-x86_64");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), updater::kSignedVersionMismatch);
  }
}

TEST_F(MinisignFixture, ATamperedFileDoesNotVerify) {
  auto sig = updater::verify_signature_text(key(), good);
  ASSERT_TRUE(sig.has_value());
  for (std::string changed : {file + "x", file.substr(0, file.size() - 1), std::string()}) {
    auto r = updater::verify_file_hash(key(), *sig, hash_in_pieces(changed));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), updater::kSignatureDoesNotVerify);
  }
}

TEST_F(MinisignFixture, ThePublicKeySetting) {
  auto second_line = ours_pub.substr(ours_pub.find('\n') + 1);
  second_line = second_line.substr(0, second_line.find('\n'));
  auto raw = *base::base64::decode(second_line);
  auto with_tag = [&](std::string tag) { return "untrusted comment: k\n" + base::base64::encode(tag + raw.substr(2)) + "\n"; };
  EXPECT_TRUE(updater::parse_public_key(ours_pub).has_value());
  EXPECT_TRUE(updater::parse_public_key(with_tag("Ed")).has_value());
  const std::string bad[] = {
      with_tag("ED"),
      "untrusted comment: k\n" + second_line.substr(0, 55) + "\n",
      "comment: k\n" + second_line + "\n",
      second_line + "\n",
      "untrusted comment: k\n" + second_line + "\nthird line\n",
  };
  for (const auto& text : bad) EXPECT_FALSE(updater::parse_public_key(text).has_value()) << text;
}

TEST(SemVer, OrdersReleasesAndPreReleases) {
  // Ascending, as SemVer 2.0's own example lists them.
  const char* ascending[] = {"0.0.54",        "0.0.55-alpha",      "0.0.55-alpha.1", "0.0.55-alpha.beta",
                             "0.0.55-beta",   "0.0.55-beta.2",     "0.0.55-beta.11", "0.0.55-rc.1",
                             "0.0.55",        "0.1.0",             "1.0.0",          "1.10.0",
                             "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = updater::parse_semver(ascending[i]), b = updater::parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(updater::compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(updater::compare(*b, *a), std::strong_ordering::greater);
  }
  EXPECT_EQ(updater::compare(*updater::parse_semver("1.0.0+a"), *updater::parse_semver("1.0.0+b")),
            std::strong_ordering::equal);
}

TEST(SemVer, RefusesMalformedVersions) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.01.0", "1.0.00", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "1.0.0+a_b", "1.0.0-ä", " 1.0.0", "1.0.0 ", "-1.0.0",
                           "99999999999999999999.0.0"}) {
    EXPECT_FALSE(updater::parse_semver(text).has_value()) << '"' << text << '"';
  }
  for (const char* text : {"0.0.0", "1.0.0-0", "1.0.0-x-y.7", "1.0.0+001", "1.0.0-rc.1+build.5"}) {
    EXPECT_TRUE(updater::parse_semver(text).has_value()) << text;
  }
}

}  // namespace
