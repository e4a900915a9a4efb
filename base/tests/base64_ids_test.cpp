/*
 * Exercises the two base64 codecs, the looser symbol check and the id functions through their
 * public calls. Both codecs are driven the same way: byte strings of growing length are encoded
 * and decoded again, then malformed or non-canonical texts are refused. Each test stands alone and
 * shares no state with the others.
 */
#include <gtest/gtest.h>

#include <set>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/ids.hpp"

namespace b64 = tandrill::base::base64;
namespace ids = tandrill::base::ids;

TEST(Base64, StandardRoundTripsAllLengths) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    const std::string enc = b64::encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    ASSERT_EQ(b64::decode(enc), bytes) << enc;
    // Appending after the check makes round n test exactly n bytes, so 0 to 39 covers each
    // remainder modulo 3. The cast wraps values past 255.
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
  EXPECT_EQ(b64::encode("foob"), "Zm9vYg==");
  EXPECT_EQ(b64::encode("fooba"), "Zm9vYmE=");
}

TEST(Base64, StandardRefusesNonCanonicalText) {
  // Zh== fails on its unused bits: h is 33, binary 100001, and the low four bits must be zero.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9vYmE==", "Zh==", "Zm9=",
                          "Zm9v=Zg=", "Zm9v Zg==", "Zm-v", "Zm_v", "====", "Z"}) {
    EXPECT_FALSE(b64::decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(b64::decode(""), "");
  EXPECT_EQ(b64::decode("Zg=="), "f");
}

TEST(Base64, UrlSafeIsUnpaddedAndStrict) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    const std::string enc = b64::encode_url(bytes);
    EXPECT_EQ(enc.find_first_of("=+/"), std::string::npos);
    ASSERT_EQ(b64::decode_url(enc), bytes) << enc;
    bytes.push_back(static_cast<char>(0xFB + n));
  }
  for (const char* bad : {"Zg==", "Zg=", "+w", "/w", "Zh", "Zm9", "Z", "Zm9v Zg"}) {
    EXPECT_FALSE(b64::decode_url(bad).has_value()) << bad;
  }
  EXPECT_EQ(b64::decode_url("-w"), "\xfb");
  EXPECT_EQ(b64::decode_url("_w"), "\xff");
}

TEST(Ids, NewIdsHaveTheFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = ids::new_id();
    ASSERT_TRUE(ids::is_id(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, FormCheck) {
  EXPECT_TRUE(ids::is_id("ABCDEFGHIJKLMNOPQRS_-"));
  EXPECT_TRUE(ids::is_id("012345678901234567890"));
  EXPECT_FALSE(ids::is_id("01234567890123456789"));
  EXPECT_FALSE(ids::is_id("0123456789012345678901"));
  EXPECT_FALSE(ids::is_id("01234567890123456789."));
  // 19 digits plus a two-byte character make 21 bytes, so the length is right and the refusal
  // comes from the bytes.
  EXPECT_FALSE(ids::is_id("0123456789012345678\xc3\xa9"));
  EXPECT_FALSE(ids::is_id(""));
}

TEST(Base64, SymbolsWithPaddingIsOnlyAShapeCheck) {
  for (const char* ok : {"iVBO", "iVBORw0KGgo=", "a==", "abcde", "+/09"}) {
    EXPECT_TRUE(b64::is_symbols_with_padding(ok)) << ok;
  }
  for (const char* bad : {"", "=", "a===", "ab-c", "ab_c", "a=b", "ab c", "ab\n"}) {
    EXPECT_FALSE(b64::is_symbols_with_padding(bad)) << bad;
  }
}
