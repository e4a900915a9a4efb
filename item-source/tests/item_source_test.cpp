#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/item_source/item_source.hpp"

namespace tandrill::item_source {
namespace {

using json::Value;

// A PNG data URL whose header says width x height; `type` fills the header
// chunk's type bytes (12 to 15), `tail` adds bytes after the height.
std::string icon(std::uint32_t width, std::uint32_t height, std::string_view type = "IHDR",
                 std::size_t tail = 18) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes += std::string("\0\0\0\x0d", 4);
  bytes += type;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
  }
  bytes += std::string(tail, '\x01');
  return "data:image/png;base64," + base::base64::encode(bytes);
}

Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

SourceNode node(std::string kind, std::optional<std::string> id,
                std::optional<std::string> name = std::nullopt,
                std::optional<std::string> icon = std::nullopt) {
  return SourceNode{std::move(kind), std::move(id), std::move(name), std::move(icon)};
}

ItemSource full(std::vector<SourceNode> path) {
  ItemSource s;
  s.path = std::move(path);
  return s;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ItemSourceFromValue, ChoosesTheFormByBasisOrVersionKey) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      // Only a path: the short form, version 1, declared.
      {R"({"path":[{"kind":"app","id":"x"}]})", true},
      // basis without version selects the full form, which then misses version.
      {R"({"basis":"declared","path":[{"kind":"app","id":"x"}]})", false},
      {R"({"version":2,"basis":"declared","path":[{"kind":"app","id":"x"}]})", false},
      {R"({"version":1,"basis":"observed","path":[{"kind":"app","id":"x"}]})", true},
      // The short form knows only path.
      {R"({"path":[{"kind":"app","id":"x"}],"extra":1})", false},
      {R"({"basis":null,"path":[{"kind":"app","id":"x"}]})", false},
      {R"({"version":null,"path":[{"kind":"app","id":"x"}]})", false},
      // An array is always the short form: one element, the path.
      {R"([[{"kind":"app","id":"x"}]])", true},
      {R"([[["app","x"]]])", true},
      {R"([1,"declared",[{"kind":"app","id":"x"}]])", false},
      {R"("app")", false},
      {R"(null)", false},
      {R"(7)", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    auto r = ItemSource::from_value(parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) {
      EXPECT_EQ(r.error(), "Invalid item source") << c.json;
    } else {
      EXPECT_EQ(r->version, 1) << c.json;
      EXPECT_EQ(r->path.size(), 1u) << c.json;
    }
  }
  auto short_form = ItemSource::from_value(parse(R"({"path":[{"kind":"app","id":"x"}]})"));
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->basis, ItemSourceBasis::Declared);
  auto observed = ItemSource::from_value(
      parse(R"({"version":1,"basis":{"observed":null},"path":[{"kind":"app","name":"N"}]})"));
  ASSERT_TRUE(observed);
  EXPECT_EQ(observed->basis, ItemSourceBasis::Observed);
}

TEST(ItemSourceFromValue, IconsOnlyInTheFullForm) {
  Value node_with_icon = {{"kind", "app"}, {"id", "x"}, {"icon", icon(16, 16)}};
  Value short_form = {{"path", Value::array({node_with_icon})}};
  Value full_form = {{"version", 1}, {"basis", "declared"}, {"path", Value::array({node_with_icon})}};
  EXPECT_FALSE(ItemSource::from_value(short_form));
  auto r = ItemSource::from_value(full_form);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path[0].icon, icon(16, 16));
}

TEST(ItemSourceFromValue, TrimsLabels) {
  auto r = ItemSource::from_value(
      parse(R"({"path":[{"kind":"app","id":"\ufeffcom.x ","name":"\u3000Name\t"}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path[0].id, "com.x");
  EXPECT_EQ(r->path[0].name, "Name");
}

TEST(ItemSourceFromValue, NullLabelIsNotAbsent) {
  EXPECT_FALSE(ItemSource::from_value(
      parse(R"({"version":1,"basis":"declared","path":[{"kind":"app","id":null,"name":"n"}]})")));
  EXPECT_FALSE(ItemSource::from_value(parse(R"({"path":[{"kind":"app","id":"x","icon":null}]})")));
  auto r = ItemSource::from_value(
      parse(R"({"version":1,"basis":"declared","path":[{"kind":"app","name":"n"}]})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->path[0].id.has_value());
}

TEST(ValidatePath, NodeCount) {
  for (std::size_t n : {0u, 1u, 16u, 17u}) {
    std::vector<SourceNode> path(n, node("app", "x"));
    EXPECT_EQ(validate_path(path, true).has_value(), n >= 1 && n <= 16) << n;
  }
}

TEST(ValidatePath, KindWords) {
  struct Case {
    std::string kind;
    bool ok;
  };
  const Case cases[] = {
      {"a", true},
      {"a0._-z", true},
      {"browser.tab", true},
      {std::string(64, 'k'), true},
      {std::string(65, 'k'), false},
      {"", false},
      {"App", false},
      {"aPp", false},
      {"1app", false},
      {"_app", false},
      {"a b", false},
      {"a/b", false},
  };
  for (const Case& c : cases) {
    std::vector<SourceNode> path{node(c.kind, "x")};
    EXPECT_EQ(validate_path(path, true).has_value(), c.ok) << c.kind;
    EXPECT_EQ(is_valid_kind(c.kind), c.ok) << c.kind;
  }
}

TEST(ValidatePath, Labels) {
  struct Case {
    const char* what;
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool ok;
    std::optional<std::string> trimmed_id = std::nullopt;
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, 2 units
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, false},
      {"only id", "x", std::nullopt, true, "x"},
      {"only name", std::nullopt, "Name", true},
      {"spaces only are refused, not dropped", "   ", "Name", false},
      {"empty", "", "Name", false},
      {"tab inside", "a\tb", std::nullopt, false},
      {"line feed inside", "a\nb", std::nullopt, false},
      {"DEL inside", "a\x7f" "b", std::nullopt, false},
      {"C1 control inside", "a\xC2\x90" "b", std::nullopt, false},
      {"U+2028 inside", "a\xE2\x80\xA8" "b", std::nullopt, false},
      {"ends with U+0085, which is not trimmed", "ab\xC2\x85", std::nullopt, false},
      {"leading U+FEFF trimmed", "\xEF\xBB\xBFid", std::nullopt, true, "id"},
      {"leading U+3000 trimmed", "\xE3\x80\x80id", std::nullopt, true, "id"},
      {"U+FEFF and U+200B inside kept", "a\xEF\xBB\xBF\xE2\x80\x8B" "b", std::nullopt, true,
       "a\xEF\xBB\xBF\xE2\x80\x8B" "b"},
      {"space inside kept", " a b ", std::nullopt, true, "a b"},
      {"256 units", std::string(256, 'x'), std::nullopt, true, std::string(256, 'x')},
      {"257 units", std::string(257, 'x'), std::nullopt, false},
      {"256 units after trimming", "  " + std::string(256, 'x') + "  ", std::nullopt, true,
       std::string(256, 'x')},
      {"128 astral characters", repeat(astral, 128), std::nullopt, true, repeat(astral, 128)},
      {"129 astral characters", repeat(astral, 129), std::nullopt, false},
      {"bad name with good id", "x", "a\rb", false},
      {"not UTF-8", "a\xFF", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::vector<SourceNode> path{node("app", c.id, c.name)};
    EXPECT_EQ(validate_path(path, false).has_value(), c.ok) << c.what;
    if (c.ok && c.trimmed_id) {
      EXPECT_EQ(path[0].id, c.trimmed_id) << c.what;
    }
  }
}

TEST(ValidatePath, TotalLengthOverThePath) {
  const SourceNode big = node(std::string(64, 'k'), std::string(256, 'i'), std::string(256, 'n'));
  std::vector<SourceNode> seven(7, big);  // 4032 units
  std::vector<SourceNode> eight(8, big);  // 4608 units
  EXPECT_TRUE(validate_path(seven, false));
  EXPECT_FALSE(validate_path(eight, false));
  EXPECT_TRUE(ItemSource::is_valid(full(seven)));
  EXPECT_FALSE(ItemSource::is_valid(full(eight)));

  // The total counts trimmed labels: white space around them adds nothing.
  std::vector<SourceNode> padded(7, node(std::string(64, 'k'), "  " + std::string(256, 'i') + "  ",
                                         std::string(256, 'n')));
  EXPECT_TRUE(validate_path(padded, false));
}

TEST(IsValidIcon, Table) {
  const std::string good = icon(64, 64);
  const std::string payload = good.substr(22);
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::string two_pad = icon(8, 8, "IHDR", 4);  // 28 bytes: "==" at the end
  const std::string one_pad = icon(8, 8, "IHDR", 5);  // 29 bytes: "="
  const Case cases[] = {
      {"64 x 64", good, true},
      {"1 x 1", icon(1, 1), true},
      {"width 65", icon(65, 64), false},
      {"height 65", icon(64, 65), false},
      {"height 0", icon(16, 0), false},
      {"width 0", icon(0, 16), false},
      {"huge width", icon(0x80000000u, 1), false},
      {"header chunk type not checked", icon(16, 16, "xxxx"), true},
      {"two trailing =", two_pad, true},
      {"one trailing =", one_pad, true},
      {"three trailing =", two_pad + "=", false},
      {"PNG in upper case in the prefix", "data:image/PNG;base64," + payload, false},
      {"other image type", "data:image/jpeg;base64," + payload, false},
      {"no prefix", payload, false},
      {"line break inside", "data:image/png;base64," + payload.substr(0, 40) + "\n" +
                                payload.substr(40),
       false},
      {"space inside", "data:image/png;base64," + payload.substr(0, 40) + " " + payload.substr(40),
       false},
      {"URL-safe letter", "data:image/png;base64," + payload.substr(0, 40) + "-" +
                              payload.substr(41),
       false},
      {"= inside", "data:image/png;base64," + payload.substr(0, 40) + "=" + payload.substr(41),
       false},
      {"fewer than 32 payload characters", "data:image/png;base64," + payload.substr(0, 28),
       false},
      {"signature not at the start", "data:image/png;base64,AAAA" + payload, false},
      {"16384 units", good + std::string(16384 - good.size(), 'A'), true},
      {"16385 units", good + std::string(16385 - good.size(), 'A'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_icon(c.text), c.ok) << c.what;
}

TEST(IsValidIcon, DecodesOnlyTheHeader) {
  // A payload that is not canonical base64 after the first 32 characters
  // still passes: the rest is never decoded.
  const std::string good = icon(16, 16);
  EXPECT_TRUE(is_valid_icon(good + "A"));
  EXPECT_TRUE(is_valid_icon(good + "AB="));
  // Stray bits inside the decoded part do not.
  std::string p = icon(16, 16, "IHDR", 0);  // 24 bytes: exactly 32 characters, no padding
  ASSERT_EQ(p.size(), 22u + 32u);
  EXPECT_TRUE(is_valid_icon(p));
  EXPECT_FALSE(is_valid_icon(p.substr(0, p.size() - 2) + "=="));
}

TEST(ItemSourceChecks, IsValidNeedsTrimmedLabelsWhereValidateTrims) {
  ItemSource s = full({node("app", "id ")});
  EXPECT_FALSE(ItemSource::is_valid(s));
  auto v = ItemSource::validate(s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path[0].id, "id");
  EXPECT_TRUE(ItemSource::is_valid(*v));
}

TEST(ItemSourceChecks, VersionAndIcons) {
  ItemSource s = full({node("app", "x", std::nullopt, icon(32, 32))});
  EXPECT_TRUE(ItemSource::validate(s));
  EXPECT_TRUE(ItemSource::is_valid(s));
  s.version = 2;
  EXPECT_FALSE(ItemSource::validate(s));
  EXPECT_FALSE(ItemSource::is_valid(s));
  s.version = 1;
  s.path[0].icon = icon(65, 1);
  EXPECT_FALSE(ItemSource::validate(s));
  EXPECT_FALSE(ItemSource::is_valid(s));
  // The basis is not looked at.
  s.path[0].icon.reset();
  s.basis = static_cast<ItemSourceBasis>(7);
  EXPECT_TRUE(ItemSource::is_valid(s));
}

TEST(ItemSourceChecks, JsTrimIsTheEcmaScriptSet) {
  EXPECT_EQ(js_trim("\xEF\xBB\xBF a \xE3\x80\x80"), "a");
  EXPECT_EQ(js_trim("a\xC2\x85"), "a\xC2\x85");
  EXPECT_EQ(js_trim("a\xE2\x80\x8B"), "a\xE2\x80\x8B");
  EXPECT_EQ(js_trim(" \t\n "), "");
}

TEST(ItemSourceJson, WriterLeavesAbsentKeysOut) {
  ItemSource s;
  s.basis = ItemSourceBasis::Observed;
  s.path = {node("app", "com.x"), node("window", std::nullopt, "T\"é\n"),
            node("tab", "1", "n", icon(2, 2))};
  const std::string text = item_source_to_json(s);
  EXPECT_EQ(text, R"({"version":1,"basis":"observed","path":[{"kind":"app","id":"com.x"},)"
                  R"({"kind":"window","name":"T\"é\n"},{"kind":"tab","id":"1","name":"n","icon":")" +
                      icon(2, 2) + R"("}]})");
  auto back = item_source_from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  auto from_value = read_item_source(parse(text));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, s);

  std::string out;
  write_optional_item_source(out, std::nullopt);
  EXPECT_EQ(out, "null");
  auto none = read_optional_item_source(Value());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(ItemSourceJson, ReaderMessages) {
  struct Case {
    const char* text;
    const char* message;  // from stored text, with its position
  };
  const Case cases[] = {
      {R"({"version":1,"basis":"declared","path":[],"x":1})",
       "unknown field `x`, expected one of `version`, `basis`, `path` at line 1 column 45"},
      {R"({"version":1,"basis":"declared","path":[{"kind":"a","colour":1}]})",
       "unknown field `colour`, expected one of `kind`, `id`, `name`, `icon` at line 1 column 60"},
      {R"({"version":1,"version":1,"basis":"declared","path":[]})",
       "duplicate field `version` at line 1 column 22"},
      {R"({"version":1.0,"basis":"declared","path":[]})",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {R"({"version":256,"basis":"declared","path":[]})",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":1,"basis":"Declared","path":[]})",
       "unknown variant `Declared`, expected `declared` or `observed` at line 1 column 31"},
      {R"({"version":1,"basis":5,"path":[]})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 22"},
      {R"({"version":1,"basis":"declared","path":{}})",
       "invalid type: map, expected a sequence at line 1 column 40"},
      {R"({"version":1,"basis":"declared","path":[{"kind":"a","id":null}]})",
       "invalid type: null, expected a string at line 1 column 61"},
      {R"({"version":1,"basis":"declared"})", "missing field `path` at line 1 column 32"},
      {R"([1,"declared"])",
       "invalid length 2, expected struct ItemSource with 3 elements at line 1 column 14"},
      {R"([1,"declared",[[]]])",
       "invalid length 0, expected struct SourceNode with 4 elements at line 1 column 17"},
      {R"([1,"declared",[],4])", "trailing characters at line 1 column 18"},
      {R"("x")", "invalid type: string \"x\", expected struct ItemSource at line 1 column 3"},
      {R"({"version":1,"basis":"declared","path":[]} x)", "trailing characters at line 1 column 44"},
  };
  for (const Case& c : cases) {
    auto r = item_source_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
  EXPECT_TRUE(item_source_from_json(" {\"version\":1,\"basis\":\"declared\",\"path\":[]}\r\n\t"));
}

TEST(ItemSourceJson, ValueReaderMessages) {
  struct Case {
    const char* text;
    const char* message;
    bool short_form = false;
  };
  const Case cases[] = {
      {R"([1,"declared",[],4])", "invalid length 4, expected fewer elements in array"},
      {R"({"version":1,"basis":5,"path":[]})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"version":1,"basis":{},"path":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"version":1,"basis":"declared","path":[["a","b","c","d","e"]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"path":[],"basis":1})", "unknown field `basis`, expected `path`", true},
      {R"([])", "invalid length 0, expected struct ItemSourceInput with 1 element", true},
      {R"(null)", "invalid type: null, expected struct ItemSourceInput", true},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.text);
    const std::string message = c.short_form ? read_item_source_input(json::Node(v)).error().message
                                             : read_item_source(v).error().message;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

TEST(ItemSourceJson, NodeArrayFormLeavesTrailingFieldsAbsent) {
  auto r = read_item_source(parse(R"([1,"declared",[["app"],["app","i"],["app","i","n"]]])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path[0], node("app", std::nullopt));
  EXPECT_EQ(r->path[1], node("app", "i"));
  EXPECT_EQ(r->path[2], node("app", "i", "n"));
}

// Generated records of every shape the writer can produce read back equal,
// from the text and from the parsed value.
TEST(ItemSourceJson, RoundTripsGeneratedRecords) {
  std::mt19937 rng(20261227);
  const std::vector<std::string> pieces = {"a", "é", "\"", "\\", "\n", "\x01", "\xF0\x9F\x98\x80",
                                           " ", "\xE2\x80\xA8", "/", "<", "\x7f"};
  auto text = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  auto maybe = [&]() -> std::optional<std::string> {
    if (rng() % 3 == 0) return std::nullopt;
    return text();
  };
  for (int round = 0; round < 300; ++round) {
    ItemSource s;
    s.version = static_cast<std::uint8_t>(rng() % 256);
    s.basis = rng() % 2 ? ItemSourceBasis::Declared : ItemSourceBasis::Observed;
    const std::size_t n = rng() % 5;
    for (std::size_t i = 0; i < n; ++i) s.path.push_back(node(text(), maybe(), maybe(), maybe()));
    const std::string written = item_source_to_json(s);
    auto from_text = item_source_from_json(written);
    ASSERT_TRUE(from_text) << written << ": " << from_text.error().to_string();
    EXPECT_EQ(*from_text, s) << written;
    auto from_value = read_item_source(parse(written));
    ASSERT_TRUE(from_value) << written;
    EXPECT_EQ(*from_value, s) << written;
  }
}

}  // namespace
}  // namespace tandrill::item_source
