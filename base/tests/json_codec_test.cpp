/*
 * Checks that the JSON reader, writer and wording helpers agree with each other and with fixed
 * tables of texts. The good and bad texts go through both json::parse and json::Document::parse,
 * which must give the same outcome; error_of and same do the comparing. Further down, Gen turns a
 * seeded random engine into values and raw text, and the last two tests feed these to the writer
 * and the parsers. The tables pin exact messages, columns and output bytes, so a change of wording
 * or number format fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/base/text.hpp"

namespace json = tandrill::base::json;
using json::Value;

namespace {

// UTF-8 bytes of U+FFFD, the replacement character expected for an unpaired surrogate escape when
// reading and for invalid UTF-8 when writing.
const std::string kFffd = "\xEF\xBF\xBD";

// Repeats open and close depth times around inner, so a container passed as inner adds one more
// level: 127 objects around {} are 128 levels deep. That text fails at column 636, since 127
// openings of five bytes take 635 columns and the next brace is one level too many.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Equality that also tells the number kinds apart (nlohmann's == treats 5,
// 5u and 5.0 as equal) and compares floats bit for bit (so -0.0 is not 0.0).
bool same(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    case Value::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    // Members are compared in step, so order counts: {"a":1,"b":2} is not the same as
    // {"b":2,"a":1}. Testing the size first keeps ib from running past its end.
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.items().begin();
      auto ib = b.items().begin();
      for (; ia != a.items().end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      // Null, booleans, strings and integers land here; with the types already equal, the
      // library's == can no longer mix number kinds.
      return a == b;
  }
}

// Both entry points must agree: the plain parse and the positioned one.
std::string error_of(const std::string& text) {
  const auto plain = json::parse(text);
  const auto doc = json::Document::parse(text);
  EXPECT_EQ(plain.has_value(), doc.has_value()) << text;
  // A text that parses after all yields a string no table row expects, so the row fails and shows
  // what was read.
  if (plain) return "parsed: " + json::write(*plain);
  if (!doc) {
    EXPECT_EQ(plain.error(), doc.error()) << text;
  }
  return plain.error().to_string();
}

// ---------------------------------------------------------------------------

struct BadText {
  std::string text;
  std::string error;
};

TEST(JsonParse, RefusesWithMessageAndPosition) {
  // A column names the byte an error is pinned to. In {"a":1,"a":2} that is byte 10, the closing
  // quote of the repeated key; at the end of the text it is the last byte read, or 0 if there was
  // none. Under assetKeys, repeats are allowed just among its direct members: a further object or
  // array in between brings the refusal back.
  const std::vector<BadText> rows = {
      // repeated keys, and the narrow exception under `assetKeys`
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"{\"x\":{\"b\":[],\n\"b\":0}}", "duplicate field `b` at line 2 column 3"},
      {R"({"assetKeys":1,"assetKeys":2})", "duplicate field `assetKeys` at line 1 column 26"},
      {R"({"assetKeys":{"k":{"a":1,"a":2}}})", "duplicate field `a` at line 1 column 28"},
      {R"([{"assetKeys":[{"k":1,"k":2}]}])", "duplicate field `k` at line 1 column 25"},
      // nesting
      {nested(128, "[", "", "]"), "recursion limit exceeded at line 1 column 128"},
      {nested(127, R"({"a":)", "{}", "}"), "recursion limit exceeded at line 1 column 636"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 128"},
      {nested(64, R"([{"a":)", "1", "}]"), "recursion limit exceeded at line 1 column 380"},
      // invalid UTF-8, inside and outside strings
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"[\"ok\",\"a\xC3(\"]", "invalid unicode code point at line 1 column 9"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},   // encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},       // overlong
      {"{\"\xF5\x80\x80\x80\":1}", "invalid unicode code point at line 1 column 3"},
      {"\"\xE2\x82", "invalid unicode code point at line 1 column 2"},          // cut short
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},                 // no BOM
      {"[1,\xC3\xA9]", "expected value at line 1 column 4"},
      // numbers
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5E+400]", "number out of range at line 1 column 10"},
      {std::string(1, '1').append(400, '0'), "number out of range at line 1 column 401"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      // end of text, and what follows a value
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"1\n  x", "trailing characters at line 2 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      // bad tokens
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"truE", "expected ident at line 1 column 4"},
      {"[}", "expected value at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
  };
  for (const auto& row : rows) {
    // Cut to 80 bytes because one row holds 100,000 brackets.
    EXPECT_EQ(error_of(row.text), row.error) << row.text.substr(0, 80);
  }
}

struct GoodText {
  std::string text;
  Value::value_t type;
  std::string written;
};

TEST(JsonParse, ReadsValues) {
  using T = Value::value_t;
  const std::vector<GoodText> rows = {
      // numbers: the integer kinds by sign and range, everything else a float
      {"5", T::number_unsigned, "5"},
      {"-5", T::number_integer, "-5"},
      {"1.5", T::number_float, "1.5"},
      {"1e2", T::number_float, "100.0"},
      {"1E+2", T::number_float, "100.0"},
      {"18446744073709551615", T::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", T::number_float, "1.8446744073709552e19"},
      {"-9223372036854775808", T::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", T::number_float, "-9.223372036854776e18"},
      {"-0", T::number_float, "-0.0"},
      {"0", T::number_unsigned, "0"},
      {"1e-400", T::number_float, "0.0"},
      {"-1e-400", T::number_float, "-0.0"},
      {"5e-324", T::number_float, "5e-324"},
      {"1.7976931348623157e308", T::number_float, "1.7976931348623157e308"},
      // surrogate escapes
      {R"("\ud800")", T::string, '"' + kFffd + '"'},
      {R"("\ud83d\ude00")", T::string, "\"\xF0\x9F\x98\x80\""},
      {R"("\uD83D\uDE00")", T::string, "\"\xF0\x9F\x98\x80\""},
      {R"("\ude00\ud83d")", T::string, '"' + kFffd + kFffd + '"'},
      {R"("\ud800A\udc00")", T::string, '"' + kFffd + "A" + kFffd + '"'},
      {R"("\ud800\u0041")", T::string, '"' + kFffd + "A\""},
      {R"("\ud800\ud83d\ude00x")", T::string, '"' + kFffd + "\xF0\x9F\x98\x80x\""},
      // other escapes and raw UTF-8
      {R"("\"\\\/\b\f\n\r\t\u0001\u00e9")", T::string, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xC3\xA9\""},
      {R"("\u0000")", T::string, R"("\u0000")"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88\"", T::string, "\"\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88\""},
      // white space, member order, the later value under `assetKeys`
      {" \t\r\n[ 1 ,\n2 ] \n", T::array, "[1,2]"},
      {R"({"b":1,"a":{},"c":[]})", T::object, R"({"b":1,"a":{},"c":[]})"},
      {R"({"assetKeys":{"k":"1","j":"x","k":"2"}})", T::object, R"({"assetKeys":{"k":"2","j":"x"}})"},
      {R"([{"assetKeys":{"k":[1],"k":{"z":0}}}])", T::array, R"([{"assetKeys":{"k":{"z":0}}}])"},
      // depth: 127 levels read
      {nested(127, "[", "", "]"), T::array, nested(127, "[", "", "]")},
      {nested(126, R"({"a":)", "[]", "}"), T::object, nested(126, R"({"a":)", "[]", "}")},
  };
  for (const auto& row : rows) {
    const auto v = json::parse(row.text);
    // The streamed part runs just when the assertion fails, so error() is not called on a value
    // that parsed.
    ASSERT_TRUE(v.has_value()) << row.text << ": " << v.error().to_string();
    EXPECT_EQ(v->type(), row.type) << row.text;
    EXPECT_EQ(json::write(*v), row.written) << row.text;
    const auto doc = json::Document::parse(row.text);
    ASSERT_TRUE(doc.has_value()) << row.text;
    EXPECT_TRUE(same(doc->value(), *v)) << row.text;
  }
}

TEST(JsonParse, ObjectWithManyMembersStillRefusesRepeats) {
  // Past the size where a hash index takes over from the linear search.
  std::string text = "{";
  // Each member ends in a comma, so the same text can be closed by a new key or by a repeated one:
  // 100 members plus "last" make 101, while a second k3 is refused.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string ok = text + "\"last\":0}";
  const auto v = json::parse(ok);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->size(), 101u);
  EXPECT_EQ((*v)["k57"], 57);
  EXPECT_EQ(json::parse(text + "\"k3\":0}").error().message, "duplicate field `k3`");

  std::string keys = R"({"assetKeys":{)";
  for (int i = 0; i < 40; ++i) keys += "\"k" + std::to_string(i) + "\":\"a\",";
  // Repeating k7 at the end overwrites its value and adds no member: the size stays 40 and k0 is
  // still first.
  keys += R"("k7":"b"}})";
  const auto later = json::parse(keys);
  ASSERT_TRUE(later.has_value()) << later.error().to_string();
  EXPECT_EQ((*later)["assetKeys"].size(), 40u);
  EXPECT_EQ((*later)["assetKeys"]["k7"], "b");
  EXPECT_EQ((*later)["assetKeys"].items().begin().key(), "k0");
}

TEST(JsonDocument, NodesCarryPositions) {
  auto doc = json::Document::parse("{\"a\": [1, \"xy\"],\n \"b\": {\"c\": null}}");
  ASSERT_TRUE(doc.has_value());
  const json::Node root = doc->root();
  ASSERT_TRUE(root.from_text());
  EXPECT_EQ(root.size(), 2u);
  EXPECT_EQ(root.key(1), "b");
  const json::Node a = *root.find("a");
  EXPECT_EQ(a.error("e").to_string(), "e at line 1 column 7");         // a container: first byte
  EXPECT_EQ(a.error_at_end("e").to_string(), "e at line 1 column 15");
  EXPECT_EQ(a.element(1).error("e").to_string(), "e at line 1 column 14");  // a scalar: last byte
  EXPECT_EQ(a.element(1).error_at_start("e").to_string(), "e at line 1 column 11");
  // A key's error sits on its closing quote, here the fourth byte of the second line.
  EXPECT_EQ(root.key_error(1, "e").to_string(), "e at line 2 column 4");
  EXPECT_EQ(root.member(1).member(0).error("e").to_string(), "e at line 2 column 16");
  EXPECT_FALSE(root.find("z").has_value());

  const json::Value plain = json::parse("[1]").value();  // a plain parse keeps no positions
  const json::Node n(plain);
  EXPECT_FALSE(n.from_text());
  EXPECT_EQ(n.element(0).error("e").to_string(), "e");

  const Value taken = doc->take();
  EXPECT_EQ(json::write(taken), R"({"a":[1,"xy"],"b":{"c":null}})");
}

// ---------------------------------------------------------------------------

struct Written {
  Value value;
  std::string text;
};

TEST(JsonWrite, CompactWithOnlyRequiredEscapes) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole floats keep a .0 so that they read back as floats. Plain notation covers 0.00001 and
  // 1e15, while 1.5e-6 and 1e16 already take an exponent. Not-a-number and infinity become null,
  // as JSON has no text for them. E2 82 is the start of a valid sequence and gives one
  // replacement, whereas A0 cannot follow ED, so each of those three bytes gets its own. The
  // literal "a\xFF" "b" is split because the hex escape would take the b as another digit.
  const std::vector<Written> rows = {
      {"\"\\/\b\f\n\r\t\x01\x1f\x7f", R"("\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", "\"a" + kFffd + "b\""},
      {"\xE2\x82", '"' + kFffd + '"'},         // a cut sequence is one replacement
      {"\xED\xA0\x80", '"' + kFffd + kFffd + kFffd + '"'},
      {Value::object({{"k\n\xFF", 1}}), "{\"k\\n" + kFffd + "\":1}"},
      {0.1, "0.1"},
      {1e2, "100.0"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123.456, "123.456"},
      {-2.5e-7, "-2.5e-7"},
      {0.00001, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {0.3, "0.3"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {-inf, "null"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {json::parse(R"({"z":[true,false,null],"a":{},"m":[]})").value(), R"({"z":[true,false,null],"a":{},"m":[]})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::write(row.value), row.text) << row.value.dump();
  }
  EXPECT_EQ(json::quote("say \"hi\""), R"("say \"hi\"")");
}

TEST(JsonWrite, DeepValueBuiltInCode) {
  // Deeper than any text reads; the writer must still not recurse.
  Value v = Value::array();
  // Moving v into its new parent avoids copying the whole nest each round. The first array and
  // 200,000 wraps make 200,001 pairs of brackets, which is the size tested below.
  for (int i = 0; i < 200'000; ++i) v = Value::array({std::move(v)});
  const std::string text = json::write(v);
  EXPECT_EQ(text.size(), 2u * 200'001);
  EXPECT_EQ(json::parse(text).error().message, "recursion limit exceeded");
}

TEST(JsonDescribe, FoundWording) {
  const std::vector<std::pair<Value, std::string>> rows = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5u, "integer `5`"},
      {-5, "integer `-5`"},
      {std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {100.0, "floating point `100.0`"},
      {"a\"b\n", R"(string "a\"b\n")"},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(json::describe(value), text);
}

// ---------------------------------------------------------------------------
// Generated values.

class Gen {
 public:
  // A fixed seed gives the same engine output on each run, so a failing value can be produced
  // again. Every draw comes from this one engine: adding or removing a pick changes what later
  // calls return.
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  Value value(int depth) {
    // Kinds 7 and 8 are the containers; at depth 0 they cannot be drawn, which ends the recursion.
    const int kind = pick(depth > 0 ? 9 : 7);
    switch (kind) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return -static_cast<std::int64_t>(rng_() >> (1 + pick(63))) - 1;  // negative
      // The shift by 1 to 63 leaves 0 to 2^63 - 1, so negating and subtracting 1 gives -1 down to
      // -2^63 without overflow. Zero and above are left to the next case: the parser reads them as
      // unsigned, so a signed 5 would fail same().
      case 3: return static_cast<std::uint64_t>(rng_() >> pick(64));
      case 4: return floating();
      case 5:
      case 6: return string();
      case 7: {
        Value a = Value::array();
        for (int i = pick(5); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Value o = Value::object();
        // A key drawn twice overwrites its earlier value, so the object never repeats a key, which
        // the parser would refuse.
        for (int i = pick(5); i > 0; --i) o[string()] = value(depth - 1);
        return o;
      }
    }
  }

  // Mixes JSON fragments with random bytes, about one append in three being a byte. The length
  // aimed at is 0 to max - 1, but a token can overshoot it: with max 64, a text of 62 bytes can
  // still gain the eleven of "assetKeys" with its quotes and end at 73.
  std::string bytes(std::size_t max) {
    static const std::vector<std::string> tokens = {
        "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "d83d", "dc00", "true", "null", "-",
        "0", "1e", ".", "9", " ", "\n", "\"assetKeys\"", "\xC3", "\xA9", "\xFF", "\x01", "E+"};
    std::string s;
    const std::size_t n = static_cast<std::size_t>(pick(static_cast<int>(max)));
    while (s.size() < n) {
      if (pick(3) == 0) {
        s.push_back(static_cast<char>(rng_()));
      } else {
        s += tokens[static_cast<std::size_t>(pick(static_cast<int>(tokens.size())))];
      }
    }
    return s;
  }

  // Gives 0 to n - 1. n must be above zero, since 0 would divide by zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  std::mt19937_64& rng() { return rng_; }

 private:
  double floating() {
    switch (pick(4)) {
      case 0: return static_cast<double>(pick(2000) - 1000) / 8.0;
      // Dropping 11 bits leaves 53, the precision of a double, so the conversion is exact before
      // scaling by 2^-100 to 2^99.
      case 1: return std::ldexp(static_cast<double>(rng_() >> 11), pick(200) - 100);
      case 2: return pick(2) ? 0.0 : -0.0;
      default: {
        double d;
        // Random bits can spell infinity or not-a-number; these are written as null and would come
        // back as another type, so they are drawn again.
        do {
          d = std::bit_cast<double>(rng_());
        } while (!std::isfinite(d));
        return d;
      }
    }
  }

  std::string string() {
    std::string s;
    for (int i = pick(8); i > 0; --i) {
      char32_t c;
      switch (pick(5)) {
        case 0: c = static_cast<char32_t>(pick(0x20)); break;          // controls
        case 1: c = "\"\\/ az"[pick(6)]; break;
        case 2: c = 0x80 + static_cast<char32_t>(pick(0x780)); break;  // two bytes
        case 3:
          c = 0x800 + static_cast<char32_t>(pick(0xF800));
          // Surrogates are not valid in UTF-8 and would not come back unchanged.
          if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
          break;
        default: c = 0x10000 + static_cast<char32_t>(pick(0x100000)); break;  // astral
      }
      tandrill::base::text::append_utf8(s, c);
    }
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(JsonRoundTrip, GeneratedValuesSurviveWriteAndParse) {
  Gen gen(0x7a6e64726962);
  for (int i = 0; i < 3000; ++i) {
    const Value v = gen.value(gen.pick(6));
    const std::string text = json::write(v);
    const auto back = json::parse(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().to_string();
    ASSERT_TRUE(same(*back, v)) << text << " read back as " << json::write(*back);
    ASSERT_EQ(json::write(*back), text);
  }
  // And one as deep as text may go.
  Value deep = gen.value(1);
  // A value of depth 1 has at most one container level, so 126 wraps bring it to at most 127, the
  // deepest the parser reads. Objects and arrays alternate, beginning with an object.
  for (int i = 0; i < 126; ++i) deep = i % 2 ? Value::array({deep}) : Value::object({{"k", deep}});
  const auto back = json::parse(json::write(deep));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_TRUE(same(*back, deep));
}

TEST(JsonFuzz, RandomBytesNeverCrashAndBothParsersAgree) {
  Gen gen(20261227);
  for (int i = 0; i < 20000; ++i) {
    std::string text = gen.bytes(64);
    // Even rounds keep the random bytes; odd rounds replace them with a lightly damaged text, so
    // that errors also turn up inside otherwise sound structure.
    if (i % 2) {
      // Mutate a well-formed text: one byte changed, dropped or doubled.
      text = json::write(gen.value(3));
      // A written value has at least one byte, so pick is not given 0.
      const auto at = static_cast<std::size_t>(gen.pick(static_cast<int>(text.size())));
      switch (gen.pick(3)) {
        case 0: text[at] = static_cast<char>(gen.rng()()); break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, text[at]); break;
      }
    }
    const auto plain = json::parse(text);
    const auto doc = json::Document::parse(text);
    ASSERT_EQ(plain.has_value(), doc.has_value()) << text;
    if (plain) {
      ASSERT_TRUE(same(*plain, doc->value())) << text;
      ASSERT_TRUE(json::parse(json::write(*plain)).has_value()) << text;
    } else {
      ASSERT_EQ(plain.error(), doc.error()) << text;
      ASSERT_TRUE(plain.error().position.has_value()) << text;
      // A text with k newlines has k + 1 lines, so a higher number would point past its end. The
      // position is asserted to exist first because it is read here.
      ASSERT_LE(plain.error().position->line, 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
  }
}

}  // namespace
