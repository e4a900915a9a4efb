/*
 * Pins down the text form of a page cursor, which packs an update time in milliseconds and an id
 * into unpadded URL-safe base64. One helper builds cursors through the encoder itself, while the
 * refusal and tolerance tests encode hand-written payloads and hand them straight to the decoder.
 * The decoder is thus held both to what the encoder writes and to input the encoder would not
 * produce. The last test covers the id rule alone.
 */
#include <gtest/gtest.h>

#include <random>

#include "tandrill/base/base64.hpp"
#include "tandrill/store/cursor.hpp"
#include "tandrill/store/time.hpp"
#include "tandrill/store/validate.hpp"

namespace cursor = tandrill::cursor;
using tandrill::base::base64::encode_url;

namespace {

std::string make(std::int64_t ms, std::string_view id) {
  // A failed encode is recorded but does not stop the test; the caller goes on with an empty
  // string, which the decoder refuses.
  auto c = cursor::encode(tandrill::time::format_iso(ms), id);
  EXPECT_TRUE(c.has_value());
  return c.value_or("");
}

// The encoding of `payload` (whose length is no multiple of 3) with one of the
// unused low bits of its last symbol set.
std::string with_stray_bit(std::string_view payload) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  EXPECT_NE(payload.size() % 3, 0u);
  std::string c = encode_url(payload);
  // With 34 payload bytes, one byte is left after 11 groups of three, so the last symbol carries
  // two real bits and four unused ones. For a final "]" (0x5D) that symbol is index 16, "Q", and
  // setting the low bit makes it "R".
  c.back() = kAlphabet[kAlphabet.find(c.back()) | 1];
  return c;
}

}  // namespace

TEST(PageCursor, EncodesCompactJsonInUrlSafeBase64) {
  const std::string c = make(0, "abc");
  EXPECT_EQ(tandrill::base::base64::decode_url(c),
            R"({"updatedAt":"1970-01-01T00:00:00.000Z","id":"abc"})");
  EXPECT_EQ(cursor::decode(c), (cursor::Position{"abc", 0}));
}

TEST(PageCursor, RoundTripsOverRandomTimesAndIds) {
  constexpr std::string_view kIdChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.:_";
  std::mt19937_64 rng(99);
  // The bounds are the first and last millisecond of the years 0000 to 9999, the span that a
  // four-digit year can write.
  std::uniform_int_distribution<std::int64_t> when(-62167219200000, 253402300799999);
  std::uniform_int_distribution<std::size_t> len(1, 128), pick(0, kIdChars.size() - 1);
  for (int i = 0; i < 5000; ++i) {
    std::string id(len(rng), ' ');
    for (char& ch : id) ch = kIdChars[pick(rng)];
    const std::int64_t ms = when(rng);
    ASSERT_EQ(cursor::decode(make(ms, id)), (cursor::Position{id, ms})) << id << " " << ms;
  }
}

TEST(PageCursor, RefusesAnythingItCouldNotHaveMade) {
  const std::string good = make(1700000000000, "abc");
  // The prefix stops where the id value belongs, so each row using it supplies that value and the
  // closing brace.
  const std::string json_then = R"({"updatedAt":"2023-11-14T22:13:20.000Z","id":)";
  struct Row {
    const char* why;
    std::string cursor;
  };
  // The padding row has a 50-byte payload, for which padded base64 would end in exactly one "=",
  // so the sign itself is what gets refused.
  const Row rows[] = {
      {"empty", ""},
      {"padding", encode_url("{\"updatedAt\":\"2023-11-14T22:13:20.000Z\",\"id\":\"ab\"}") + "="},
      {"standard alphabet +", "+" + good.substr(1)},
      {"standard alphabet /", good.substr(0, good.size() - 1) + "/"},
      {"stray trailing bits", with_stray_bit(R"(["2023-11-14T22:13:20.000Z","abc"])")},
      {"a space", good.substr(0, 4) + " " + good.substr(4)},
      {"id over 128 bytes", encode_url(json_then + "\"" + std::string(129, 'a') + "\"}")},
      {"id holding a space", encode_url(json_then + "\"a b\"}")},
      {"empty id", encode_url(json_then + "\"\"}")},
      {"numeric updatedAt", encode_url(R"({"updatedAt":1700000000000,"id":"abc"})")},
      {"time not ISO", encode_url(R"({"updatedAt":"2023-11-14T22:13:20Z","id":"abc"})")},
      {"missing id", encode_url(R"({"updatedAt":"2023-11-14T22:13:20.000Z"})")},
      {"repeated member", encode_url(json_then + "\"a\",\"id\":\"b\"}")},
      {"trailing garbage", encode_url(json_then + "\"a\"} x")},
      {"three-element array", encode_url(R"(["2023-11-14T22:13:20.000Z","a","b"])")},
      {"not JSON", encode_url("garbage")},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(cursor::decode(r.cursor).has_value()) << r.why << ": " << r.cursor;
  }
}

TEST(PageCursor, AcceptsExtraMembersTheArrayFormAndTrailingSpace) {
  const cursor::Position want{"a.b:c", 1700000000000};
  for (const char* payload : {
           R"({"updatedAt":"2023-11-14T22:13:20.000Z","id":"a.b:c","extra":[1,{}]})",
           R"(["2023-11-14T22:13:20.000Z","a.b:c"])",
           "{\"id\":\"a.b:c\",\"updatedAt\":\"2023-11-14T22:13:20.000Z\"} \n\t",
       }) {
    EXPECT_EQ(cursor::decode(encode_url(payload)), want) << payload;
  }
}

TEST(PageCursor, CursorIdRule) {
  EXPECT_TRUE(tandrill::validate::is_cursor_id("a"));
  EXPECT_TRUE(tandrill::validate::is_cursor_id(std::string(128, 'Z')));
  EXPECT_TRUE(tandrill::validate::is_cursor_id("A-z_0.9:"));
  // The last string needs its explicit length of 3, as construction from the bare literal would
  // stop at the NUL and test just "a".
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"),
                                std::string("a/b"), std::string("\xC3\xA9"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(tandrill::validate::is_cursor_id(bad)) << bad;
  }
}
