/*
 * Runs the store's input checks against tables of good and bad values and compares the exact
 * status and message. Each check is called directly, without a database. Most tables hold values
 * on both sides of a limit, so a bound that moves by one fails a row. For rich content, a valid
 * sample is built afresh for each row and then broken in one place, and rows with two faults fix
 * the order in which the checks report.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tandrill/store/validate.hpp"

namespace tandrill::validate {
namespace {

using base::json::Value;
using model::ItemFile;
using model::SourceApp;
using store::ItemType;
using store::StoreError;

// A text that does not parse is recorded as a failure, and an empty Value is returned so that the
// test carries on without reading a missing result.
Value parse(std::string_view text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Repeats a whole byte sequence, which the std::string fill constructor cannot do for a multi-byte
// character.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// "" for success, else "<status> <message>" of a StoreError::Invalid.
template <class T>
std::string outcome(const StoreResult<T>& r) {
  if (r) return "";
  // An error of another kind becomes a text that matches no table row. It also has to be sorted
  // out first, because the next line reads the status without checking that there is one.
  if (r.error().kind() != StoreError::Kind::Invalid) return "not invalid: " + r.error().display();
  return std::to_string(*r.error().status()) + " " + r.error().message();
}

TEST(ValidateIds, ItemAndAssetIds) {
  struct Case {
    std::string id;
    bool item;
    bool asset;
  };
  // An item id is exactly 21 characters, while an asset id may have 1 to 64. Both allow letters,
  // digits, underscore and hyphen only. An item id is therefore a valid asset id too, but not the
  // other way round.
  const Case cases[] = {
      {std::string(21, 'a'), true, true},
      {"AZaz09_-AZaz09_-AZaz0", true, true},
      {std::string(20, 'a'), false, true},
      {std::string(22, 'a'), false, true},
      {std::string(19, 'a') + "\xC3\xA9", false, false},  // 21 characters, 22 bytes
      {std::string(20, 'a') + ".", false, false},
      {"", false, false},
      {"a", false, true},
      {std::string(64, 'a'), false, true},
      {std::string(65, 'a'), false, false},
      {"a b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_item_id(c.id), c.item) << c.id;
    EXPECT_EQ(is_asset_id(c.id), c.asset) << c.id;
  }
}

// Trimming follows JavaScript's idea of white space. The byte order mark, the ideographic space
// and the no-break space go, while U+0085 and the zero-width space U+200B stay. A text of nothing
// but white space becomes empty.
TEST(ValidateTrim, EcmaScriptSet) {
  EXPECT_EQ(js_trim("\xEF\xBB\xBFword\xE3\x80\x80"), "word");
  EXPECT_EQ(js_trim("word\xC2\x85"), "word\xC2\x85");
  EXPECT_EQ(js_trim("word\xE2\x80\x8B"), "word\xE2\x80\x8B");
  EXPECT_EQ(js_trim("\t\n\v\f\r \xC2\xA0"), "");
}

TEST(ValidateCollectionName, Table) {
  const std::string emoji = "\xF0\x9F\x93\x81";  // U+1F4C1, 2 units
  struct Case {
    std::string name;
    std::string outcome;
    std::string trimmed = "";
  };
  // The limit is 100 UTF-16 units, counted after trimming. The first row is longer than that until
  // its outer spaces are removed. Fifty emoji of 2 units each make exactly 100 and pass, and one
  // more letter makes 101. A name with nothing left after trimming is refused.
  const Case cases[] = {
      {" \t" + std::string(100, 'n') + "\xE3\x80\x80 ", "", std::string(100, 'n')},
      {std::string(101, 'n'), "400 Invalid collection name"},
      {repeat(emoji, 50), "", repeat(emoji, 50)},
      {repeat(emoji, 50) + "x", "400 Invalid collection name"},
      {"     ", "400 Invalid collection name"},
      {"", "400 Invalid collection name"},
      {"Work", "", "Work"},
  };
  for (const Case& c : cases) {
    auto r = check_collection_name(c.name);
    EXPECT_EQ(outcome(r), c.outcome) << c.name;
    // The trimmed name exists only on success, so it is compared only then.
    if (r) {
      EXPECT_EQ(*r, c.trimmed);
    }
  }
}

TEST(ValidateSourceApp, Table) {
  const std::string prefix = "data:image/png;base64,";
  struct Case {
    const char* what;
    SourceApp app;
    bool ok;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The label limit of 255 units is counted before trimming, so 254 letters with a space on either
  // side make 256 and are refused. Control characters are also looked for before trimming: a tab
  // at the very end is refused although trimming would remove it. Emoji count as 2 units each, so
  // 127 of them and one letter make 255, while 128 make 256. The icon limit of 49152 units covers
  // the whole string, which is why 33 is subtracted: 22 for the prefix and 11 for the start of the
  // body.
  const Case cases[] = {
      {"plain", {"com.x", "X", std::nullopt}, true},
      {"spaces around the id", {"  com.x \xE3\x80\x80", "X", std::nullopt}, true},
      {"empty id", {"", "X", std::nullopt}, false},
      {"id of spaces", {"   ", "X", std::nullopt}, false},
      {"tab inside the name", {"i", "a\tb", std::nullopt}, false},
      {"tab at the end of the name", {"i", "ab\t", std::nullopt}, false},
      {"line feed at the start of the id", {"\ni", "n", std::nullopt}, false},
      {"U+0085 in the name", {"i", "a\xC2\x85", std::nullopt}, false},
      {"DEL in the name", {"i", "a\x7f", std::nullopt}, false},
      {"U+2029 in the id", {"i\xE2\x80\xA9x", "n", std::nullopt}, false},
      {"255 units", {"i", std::string(255, 'n'), std::nullopt}, true},
      {"256 units", {"i", std::string(256, 'n'), std::nullopt}, false},
      {"256 units before trimming", {"i", " " + std::string(254, 'n') + " ", std::nullopt}, false},
      {"255 units of astral characters", {repeat(emoji, 127) + "x", "n", std::nullopt}, true},
      {"256 units of astral characters", {repeat(emoji, 128), "n", std::nullopt}, false},
      {"icon", {"i", "n", prefix + "iVBORw0KGgoAAAANSUhEUg"}, true},
      {"icon body of the signature alone", {"i", "n", prefix + "iVBORw0KGgo"}, true},
      {"icon with two =", {"i", "n", prefix + "iVBORw0KGgoAA=="}, true},
      {"icon with three =", {"i", "n", prefix + "iVBORw0KGgoA==="}, false},
      {"icon prefix in another case", {"i", "n", "data:image/PNG;base64,iVBORw0KGgoAA=="}, false},
      {"icon of another type", {"i", "n", "data:image/svg+xml;base64,iVBORw0KGgoAA=="}, false},
      {"icon body not a PNG", {"i", "n", prefix + "R0lGODlhAQABAAAAACw="}, false},
      {"icon with a URL-safe letter", {"i", "n", prefix + "iVBORw0KGgo-A"}, false},
      {"icon with a space", {"i", "n", prefix + "iVBORw0KGgo A"}, false},
      {"icon with = inside", {"i", "n", prefix + "iVBORw0KGgo=A"}, false},
      {"icon of 49152 units", {"i", "n", prefix + "iVBORw0KGgo" + std::string(49152 - 33, 'A')},
       true},
      {"icon of 49153 units", {"i", "n", prefix + "iVBORw0KGgo" + std::string(49153 - 33, 'A')},
       false},
      {"javascript URL", {"i", "n", "javascript:alert(1)//data:image/png;base64,iVBORw0KGgo"},
       false},
  };
  for (const Case& c : cases) {
    auto r = check_source_app(c.app);
    EXPECT_EQ(outcome(r), c.ok ? "" : "400 Invalid source app") << c.what;
  }
  auto trimmed = check_source_app(SourceApp{" com.x ", "\xEF\xBB\xBFName", "x"});
  EXPECT_FALSE(trimmed);  // the icon is refused, whatever the labels
  trimmed = check_source_app(SourceApp{" com.x ", "\xEF\xBB\xBFName \xE2\x80\x8A",
                                       prefix + "iVBORw0KGgoAA=="});
  ASSERT_TRUE(trimmed);
  // There are two layers to unwrap: the outer result says whether the check passed, and the inner
  // optional says whether there is an app at all.
  ASSERT_TRUE(*trimmed);
  EXPECT_EQ(**trimmed, (SourceApp{"com.x", "Name", prefix + "iVBORw0KGgoAA=="}));
  // Having no source app is valid and comes back as success with an empty optional.
  auto none = check_source_app(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ValidateBase64Body, Table) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A body needs at least one letter of the standard alphabet and may end in up to two equals
  // signs. The length need not be a multiple of four: "A" and "A+/9" both pass. The URL-safe
  // letters, line feeds and an equals sign in the middle are refused.
  const Case cases[] = {{"", false},   {"==", false},   {"A", true},    {"AB==", true},
                        {"ABC=", true}, {"A===", false}, {"A=B", false}, {"A+/9", true},
                        {"A-_", false}, {"A\n", false},  {"Zz09", true}};
  for (const Case& c : cases) EXPECT_EQ(is_base64_body(c.text), c.ok) << c.text;
}

TEST(ValidateItemSubtype, Table) {
  using T = ItemType;
  struct Case {
    std::optional<ItemType> type;
    std::optional<std::string> sub;
    bool ok;
  };
  // Having no subtype is accepted with or without a type, but a subtype without a type is refused.
  // For code, the subtype is free text of 1 to 64 characters that starts with a letter or digit,
  // so "9lang" passes and "+c" does not. The other types compare against fixed words by exact
  // case, and the rows for links and files show a subtype being refused there.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {T::Link, std::nullopt, true},
      {std::nullopt, "markdown", false},
      {T::Text, "markdown", true},
      {T::Text, "math", true},
      {T::Text, "Markdown", false},
      {T::Text, "html", false},
      {T::Code, "c++", true},
      {T::Code, "c#", true},
      {T::Code, "objective.c", true},
      {T::Code, "x_y-z9", true},
      {T::Code, "9lang", true},
      {T::Code, "+c", false},
      {T::Code, "", false},
      {T::Code, "c c", false},
      {T::Code, "c/c", false},
      {T::Code, std::string(64, 'c'), true},
      {T::Code, std::string(65, 'c'), false},
      {T::Image, "screenshot", true},
      {T::Image, "photo", false},
      {T::Link, "url", false},
      {T::Files, "folder", false},
      {T::RichContent, "rtf", true},
      {T::RichContent, "html", true},
      {T::RichContent, "image", true},
      {T::RichContent, "figma", true},
      {T::RichContent, "tsv-table", true},
      {T::RichContent, "plain-text", true},
      {T::RichContent, "excalidraw", true},
      {T::RichContent, "office-word", true},
      {T::RichContent, "office-excel", true},
      {T::RichContent, "pdf", false},
      {T::RichContent, "HTML", false},
  };
  for (const Case& c : cases) {
    // The view points into the table row, which outlives the call. Going through an explicit
    // optional keeps "no subtype" distinct from the empty string, which is refused for code.
    const auto sub = c.sub ? std::optional<std::string_view>(*c.sub) : std::nullopt;
    EXPECT_EQ(outcome(check_item_subtype(c.type, sub)), c.ok ? "" : "400 Invalid item subtype")
        << (c.type ? c.type->word() : "no type") << " / " << c.sub.value_or("no sub type");
  }
}

TEST(ValidateItemSource, TrimsOrRefuses) {
  item_source::ItemSource s;
  s.path = {{"app", " com.x ", std::nullopt, std::nullopt}};
  auto r = check_item_source(s);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  // The caller gets the trimmed value in the result, so it has to go on with that and not with its
  // own input.
  EXPECT_EQ((*r)->path[0].id, "com.x");
  // The kind is compared by exact case: "App" is not "app".
  s.path[0].kind = "App";
  EXPECT_EQ(outcome(check_item_source(s)), "400 Invalid item source");
  auto none = check_item_source(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The limit itself is allowed and one byte more is not. The status is 413 for size, where the
// checks of form give 400.
TEST(ValidateCopyText, ByteLimit) {
  EXPECT_EQ(outcome(check_copy_text(std::string(kMaxCopyTextBytes, 'x'))), "");
  EXPECT_EQ(outcome(check_copy_text(std::string(kMaxCopyTextBytes + 1, 'x'))),
            "413 Text exceeds the UTF-8 byte limit");
}

TEST(ValidateDerivedSize, CompactCodecText) {
  struct Case {
    const char* json;
    std::uint64_t size;
  };
  // A string counts its own bytes, so "héllo" is 6 because é takes two. Null counts as 0. Other
  // values count as JSON text written without spaces: {"a":[1,"\""]} is 14 bytes however it was
  // spaced in the input. Escapes count as written out, so a line feed takes 2 bytes and the
  // control character U+0001 takes 6, which makes the last but one row 15.
  const Case cases[] = {
      {"null", 0},
      {R"("h\u00e9llo")", 6},  // the string's bytes, not its JSON text
      {"true", 4},
      {"false", 5},
      {"-12", 3},
      {"0.1", 3},
      {R"({"elements":[]})", 15},
      {R"({ "a" : [ 1 , "\"" ] })", 14},
      {R"(["\n","\u0001"])", 15},
      {R"(["é"])", 6},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.json);
    auto r = derived_size(&v);
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.size) << c.json;
  }
  // A missing value is passed as a null pointer and counts as nothing, just like a JSON null.
  EXPECT_EQ(*derived_size(nullptr), 0u);
}

// A rich content value that passes, for the table below to break one rule at a time.
Value rich() {
  // The sample holds one native asset of 2 bytes and one preview of 10, two formats and two bytes
  // of text. The rows below do their sums from these numbers, so a change here shifts their
  // limits. The extra "kind" key in the item shows that unknown keys are tolerated.
  return parse(R"({"version":1,"platform":"portable","textEdited":false,
    "items":[{"formats":[{"type":"text/plain","status":"captured","assetId":"n1"},
                         {"type":"image/tiff","status":"too_large","assetId":null}],
              "images":["p1"],"text":"hi","html":null,"structure":null,"kind":"ignored"}],
    "assets":[{"id":"n1","kind":"native","contentType":"application/octet-stream","byteLength":2},
              {"id":"p1","kind":"preview","contentType":"image/png","byteLength":10}]})");
}

// Built with += rather than "x" + std::to_string(n), which trips a false
// -Wrestrict warning of g++ 12 in optimised builds.
std::string numbered(std::string_view stem, std::size_t n) {
  std::string out(stem);
  out += std::to_string(n);
  return out;
}

// The byte count is passed as a Value and not as an integer, so that a row can supply a negative
// or otherwise odd one.
Value native_asset(std::string id, Value bytes) {
  return Value{{"id", std::move(id)},
               {"kind", "native"},
               {"contentType", "application/octet-stream"},
               {"byteLength", std::move(bytes)}};
}

// The smallest item that passes: it has no formats and adds no derived bytes, so it can pad a list
// without setting off another limit. The text parameter lets a caller add bytes or a value of the
// wrong type.
Value plain_item(Value text = nullptr) {
  return Value{{"formats", Value::array()},
               {"images", Value::array()},
               {"text", std::move(text)},
               {"html", nullptr},
               {"structure", nullptr}};
}

// Returns a reference into the value passed in, so a change made through it alters the row's
// sample.
Value& item0(Value& v) { return v["items"][0]; }

TEST(ValidateRichContent, Table) {
  struct Case {
    const char* what;
    std::function<void(Value&)> change;
    std::string outcome;
  };
  const std::string unsupported = "400 Unsupported rich content schema";
  const std::string bad_asset = "400 Invalid clipboard asset";
  const std::string bad_id = "400 Invalid or duplicate asset ID";
  const std::string bad_item = "400 Invalid clipboard item";
  const std::string bad_format = "400 Invalid captured format";
  const std::string bad_structure = "400 Invalid clipboard structure";
  const std::string no_native = "400 Captured format references a missing native asset";
  const std::string unavailable = "400 Unavailable formats cannot reference assets";
  const std::string no_preview = "400 Image references a missing preview asset";
  const std::string derived = "413 Derived clipboard content exceeds the size limit";
  // Numbers are judged by value and not by spelling: version 1.0 and 1e0 pass as 1, and a byte
  // length of 10.0 or -0.0 passes as a whole number. A key that is missing and a key that holds
  // null are different faults: text may be null but must be present. Where a structure has tables,
  // they alone decide, and a malformed "elements" beside them is ignored.
  const Case cases[] = {
      {"the sample", [](Value&) {}, ""},
      {"not an object", [](Value& v) { v = Value::array(); }, "400 Invalid rich content"},
      {"empty object", [](Value& v) { v = Value::object(); }, unsupported},
      {"version 1.0", [](Value& v) { v["version"] = 1.0; }, ""},
      {"version 1e0", [](Value& v) { v["version"] = parse("1e0"); }, ""},
      {"version 2", [](Value& v) { v["version"] = 2; }, unsupported},
      {"version as a string", [](Value& v) { v["version"] = "1"; }, unsupported},
      {"platform ios", [](Value& v) { v["platform"] = "ios"; }, ""},
      {"platform macos", [](Value& v) { v["platform"] = "macos"; }, ""},
      {"platform windows", [](Value& v) { v["platform"] = "windows"; }, unsupported},
      {"textEdited missing", [](Value& v) { v.erase("textEdited"); }, unsupported},
      {"textEdited as a string", [](Value& v) { v["textEdited"] = "true"; }, unsupported},
      {"items missing", [](Value& v) { v.erase("items"); },
       "400 Rich content must contain at least one item"},
      {"items empty", [](Value& v) { v["items"] = Value::array(); },
       "400 Rich content must contain at least one item"},
      {"items not an array", [](Value& v) { v["items"] = Value::object(); },
       "400 Rich content must contain at least one item"},
      {"32 items",
       [](Value& v) {
         while (v["items"].size() < 32) v["items"].push_back(plain_item());
       },
       ""},
      {"33 items",
       [](Value& v) {
         while (v["items"].size() < 33) v["items"].push_back(plain_item());
       },
       "413 Too many clipboard items"},
      {"assets missing", [](Value& v) { v.erase("assets"); }, "400 Invalid asset list"},
      {"assets null", [](Value& v) { v["assets"] = nullptr; }, "400 Invalid asset list"},
      {"128 assets",
       [](Value& v) {
         // The sample already has two assets, so this adds "a2" to "a127". Naming them by the
         // current size keeps the ids unique, and one byte each keeps the total far below the size
         // limits.
         while (v["assets"].size() < 128) {
           v["assets"].push_back(native_asset(numbered("a", v["assets"].size()), 1));
         }
       },
       ""},
      {"129 assets",
       [](Value& v) {
         // Goes one past the limit with assets that are all valid in themselves, so that only the
         // count can be refused.
         while (v["assets"].size() < 129) {
           v["assets"].push_back(native_asset(numbered("a", v["assets"].size()), 1));
         }
       },
       "413 Too many clipboard assets"},
      {"asset not an object", [](Value& v) { v["assets"].push_back("n2"); }, bad_id},
      {"asset id repeated", [](Value& v) { v["assets"].push_back(native_asset("n1", 1)); }, bad_id},
      {"asset id missing", [](Value& v) { v["assets"][0].erase("id"); }, bad_id},
      {"asset id of 64 bytes",
       [](Value& v) { v["assets"].push_back(native_asset(std::string(64, 'x'), 1)); }, ""},
      {"asset id of 65 bytes",
       [](Value& v) { v["assets"].push_back(native_asset(std::string(65, 'x'), 1)); }, bad_id},
      {"asset id with a dot", [](Value& v) { v["assets"].push_back(native_asset("a.b", 1)); },
       bad_id},
      {"asset kind unknown", [](Value& v) { v["assets"][0]["kind"] = "other"; }, bad_asset},
      {"native asset as image/png", [](Value& v) { v["assets"][0]["contentType"] = "image/png"; },
       bad_asset},
      {"preview asset as image/jpeg",
       [](Value& v) { v["assets"][1]["contentType"] = "image/jpeg"; }, bad_asset},
      {"preview asset as image/jpeg and too large",
       [](Value& v) {
         // Two faults in one asset: the wrong content type and a size above 8388608. The type is
         // reported first, so the answer is a 400 and not the 413 for size.
         v["assets"][1]["contentType"] = "image/jpeg";
         v["assets"][1]["byteLength"] = 9'000'000;
       },
       bad_asset},
      {"byteLength -1", [](Value& v) { v["assets"][0]["byteLength"] = -1; }, bad_asset},
      {"byteLength 1.5", [](Value& v) { v["assets"][0]["byteLength"] = 1.5; }, bad_asset},
      {"byteLength as a string", [](Value& v) { v["assets"][0]["byteLength"] = "1"; }, bad_asset},
      {"byteLength missing", [](Value& v) { v["assets"][0].erase("byteLength"); }, bad_asset},
      {"byteLength -0.0", [](Value& v) { v["assets"][0]["byteLength"] = parse("-0.0"); }, ""},
      {"byteLength 10.0", [](Value& v) { v["assets"][0]["byteLength"] = 10.0; }, ""},
      {"byteLength 8388608", [](Value& v) { v["assets"][0]["byteLength"] = 8'388'608; }, ""},
      {"byteLength 8388609", [](Value& v) { v["assets"][0]["byteLength"] = 8'388'609; },
       "413 Clipboard asset exceeds the size limit"},
      {"byteLength 1e300", [](Value& v) { v["assets"][0]["byteLength"] = parse("1e300"); },
       "413 Clipboard asset exceeds the size limit"},
      {"byteLength u64 max",
       [](Value& v) { v["assets"][0]["byteLength"] = parse("18446744073709551615"); },
       "413 Clipboard asset exceeds the size limit"},
      {"assets of 33554432 bytes in all",
       [](Value& v) {
         // The preview asset brings 10 bytes, so this one gives up 10 and the two together equal
         // one full asset. With three more at 8388608 the sum is exactly 4 x 8388608 = 33554432.
         v["assets"][0]["byteLength"] = 8'388'608 - 10;
         for (int i = 0; i < 3; ++i) {
           v["assets"].push_back(native_asset(numbered("big", i), 8'388'608));
         }
       },
       ""},
      {"assets of 33554433 bytes in all",
       [](Value& v) {
         // One byte more than the row above. Each asset is still within its own limit, so it is
         // the total that trips.
         v["assets"][0]["byteLength"] = 8'388'608 - 9;
         for (int i = 0; i < 3; ++i) {
           v["assets"].push_back(native_asset(numbered("big", i), 8'388'608));
         }
       },
       "413 Clipboard assets exceed the total size limit"},
      {"every asset is checked before the items",
       [](Value& v) {
         // The first item is broken as well, but the bad asset at the end of the list is what gets
         // reported.
         item0(v) = 5;
         v["assets"].push_back(native_asset("late", -1));
       },
       bad_asset},
      {"item not an object", [](Value& v) { item0(v) = 5; }, bad_item},
      {"item without formats", [](Value& v) { item0(v).erase("formats"); }, bad_item},
      {"item with images null", [](Value& v) { item0(v)["images"] = nullptr; }, bad_item},
      {"item without text", [](Value& v) { item0(v).erase("text"); }, bad_item},
      {"item with text null", [](Value& v) { item0(v)["text"] = nullptr; }, ""},
      {"item with text a number", [](Value& v) { item0(v)["text"] = 5; }, bad_item},
      {"item without html", [](Value& v) { item0(v).erase("html"); }, bad_item},
      {"item with html", [](Value& v) { item0(v)["html"] = "<b>hi</b>"; }, ""},
      {"format not an object", [](Value& v) { item0(v)["formats"].push_back("x"); }, bad_format},
      {"format type empty", [](Value& v) { item0(v)["formats"][0]["type"] = ""; }, bad_format},
      {"format type missing", [](Value& v) { item0(v)["formats"][0].erase("type"); }, bad_format},
      {"format status unknown", [](Value& v) { item0(v)["formats"][0]["status"] = "lost"; },
       bad_format},
      {"captured without assetId", [](Value& v) { item0(v)["formats"][0].erase("assetId"); },
       no_native},
      {"captured naming a preview asset",
       [](Value& v) { item0(v)["formats"][0]["assetId"] = "p1"; }, no_native},
      {"captured naming no asset", [](Value& v) { item0(v)["formats"][0]["assetId"] = "zz"; },
       no_native},
      {"too_large without assetId", [](Value& v) { item0(v)["formats"][1].erase("assetId"); },
       unavailable},
      {"too_large naming an asset", [](Value& v) { item0(v)["formats"][1]["assetId"] = "n1"; },
       unavailable},
      {"unavailable with assetId null",
       [](Value& v) { item0(v)["formats"][1]["status"] = "unavailable"; }, ""},
      {"unavailable with assetId false",
       [](Value& v) {
         // False is not accepted in place of null: a format that was not captured must have the
         // key present and its value null.
         item0(v)["formats"][1]["status"] = "unavailable";
         item0(v)["formats"][1]["assetId"] = false;
       },
       unavailable},
      {"structure missing", [](Value& v) { item0(v).erase("structure"); }, bad_structure},
      {"structure empty object", [](Value& v) { item0(v)["structure"] = Value::object(); },
       bad_structure},
      {"structure a string", [](Value& v) { item0(v)["structure"] = "tables"; }, bad_structure},
      {"structure with empty tables", [](Value& v) { item0(v)["structure"] = parse(R"({"tables":[]})"); },
       ""},
      {"structure with empty elements",
       [](Value& v) { item0(v)["structure"] = parse(R"({"elements":[]})"); }, ""},
      {"structure with a table",
       [](Value& v) {
         // A table may have rows without cells, or no rows at all, and a further key beside the
         // tables does no harm.
         item0(v)["structure"] = parse(R"({"kind":"table","tables":[{"rows":[["a","b"],[]]},{"rows":[]}]})");
       },
       ""},
      {"table row holding a number",
       [](Value& v) { item0(v)["structure"] = parse(R"({"tables":[{"rows":[["a",1]]}]})"); },
       bad_structure},
      {"table without rows", [](Value& v) { item0(v)["structure"] = parse(R"({"tables":[{}]})"); },
       bad_structure},
      {"row not an array",
       [](Value& v) { item0(v)["structure"] = parse(R"({"tables":[{"rows":["a"]}]})"); },
       bad_structure},
      {"tables decide alone (pass)",
       [](Value& v) { item0(v)["structure"] = parse(R"({"tables":[],"elements":5})"); }, ""},
      {"tables decide alone (fail)",
       [](Value& v) { item0(v)["structure"] = parse(R"({"tables":5,"elements":[]})"); },
       bad_structure},
      {"element not an object",
       [](Value& v) { item0(v)["structure"] = parse(R"({"elements":[{},1]})"); }, bad_structure},
      {"image naming a native asset", [](Value& v) { item0(v)["images"][0] = "n1"; }, no_preview},
      {"image not a string", [](Value& v) { item0(v)["images"][0] = 1; }, no_preview},
      {"image naming no asset", [](Value& v) { item0(v)["images"].push_back("p2"); }, no_preview},
      {"524288 bytes of text",
       [](Value& v) { item0(v)["text"] = std::string(kMaxRichDerivedBytes, 't'); }, ""},
      {"524289 bytes of text",
       [](Value& v) { item0(v)["text"] = std::string(kMaxRichDerivedBytes + 1, 't'); }, derived},
      {"524288 bytes over two items",
       [](Value& v) {
         // The derived size is summed over the items: 524188 + 100 reaches the limit exactly and
         // passes.
         item0(v)["text"] = std::string(kMaxRichDerivedBytes - 100, 't');
         v["items"].push_back(plain_item(std::string(100, 'u')));
       },
       ""},
      {"524289 bytes over two items",
       [](Value& v) {
         // Neither item is too large alone, but together they are one byte over.
         item0(v)["text"] = std::string(kMaxRichDerivedBytes - 100, 't');
         v["items"].push_back(plain_item(std::string(101, 'u')));
       },
       derived},
      {"text, HTML and structure count together",
       [](Value& v) {
         // The compact structure {"elements":[]} takes 15 bytes and the HTML 4, so the text fills
         // what is left and the three add up to exactly the limit.
         item0(v)["text"] = std::string(kMaxRichDerivedBytes - 15 - 4, 't');
         item0(v)["html"] = "<b/>";
         item0(v)["structure"] = parse(R"({"elements":[]})");
       },
       ""},
      {"text, HTML and structure count together, one more",
       [](Value& v) {
         // The HTML is now 5 bytes long, with the text and structure unchanged, so the sum is one
         // over.
         item0(v)["text"] = std::string(kMaxRichDerivedBytes - 15 - 4, 't');
         item0(v)["html"] = "<b/>!";
         item0(v)["structure"] = parse(R"({"elements":[]})");
       },
       derived},
  };
  for (const Case& c : cases) {
    // A fresh sample for each row, so that the change made by one cannot affect the next.
    Value v = rich();
    c.change(v);
    EXPECT_EQ(outcome(check_rich_content(v)), c.outcome) << c.what;
  }
}

TEST(ValidateRichContent, FormatCountComesAfterEveryItem) {
  // This format needs no asset, so any number of them can be added without breaking another rule.
  const Value unavailable = Value{{"type", "t"}, {"status", "unavailable"}, {"assetId", nullptr}};
  auto with_formats = [&](std::size_t total) {
    // The added item is filled until its formats and the sample's two reach the total: for 128 it
    // gets 126, for 129 it gets 127. The limit therefore has to be counted across items.
    Value v = rich();  // 2 formats in the first item
    Value item = plain_item();
    while (item["formats"].size() + 2 < total) item["formats"].push_back(unavailable);
    v["items"].push_back(item);
    return v;
  };
  EXPECT_EQ(outcome(check_rich_content(with_formats(128))), "");
  EXPECT_EQ(outcome(check_rich_content(with_formats(129))), "413 Too many clipboard formats");
  // Has one format too many and, after that, an item whose text is a number. The item error wins,
  // which shows that the format count is judged only once all items have been looked at.
  Value late_fault = with_formats(129);
  late_fault["items"].push_back(plain_item(5));
  EXPECT_EQ(outcome(check_rich_content(late_fault)), "400 Invalid clipboard item");
}

TEST(ValidateRichContent, PartsOnTheirOwn) {
  // The asset check returns what the later checks need: the kind of each asset by id, and the sum
  // of the sizes, here 2 + 10. The format check below takes this map to resolve the asset it
  // names.
  auto map = check_rich_assets(rich()["assets"]);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->total_bytes, 12u);
  EXPECT_EQ(map->kinds.at("n1"), RichAssetKind::Native);
  EXPECT_EQ(map->kinds.at("p1"), RichAssetKind::Preview);
  EXPECT_EQ(outcome(check_rich_format(parse(R"({"type":"x","status":"captured","assetId":"n1"})"),
                                      *map)),
            "");
  EXPECT_EQ(outcome(check_rich_structure(parse(R"({"elements":[]})"))), "");
  EXPECT_EQ(outcome(check_rich_structure(Value::object())), "400 Invalid clipboard structure");
}

TEST(ValidateRichCopyConflict, Table) {
  const Value content = rich();
  const Value no_asset_list = parse(R"({"assets":{"id":"n1"}})");
  // The first two entries have no usable id, one being a number and the other not an object. The
  // check must pass over them and still find "n1" in the third.
  const Value odd_assets = parse(R"({"assets":[{"id":1},"n1",{"id":"n1"}]})");
  // The rich content is held by pointer, with null for none, so the values it points to are
  // declared before the table and outlive it.
  struct Case {
    const char* what;
    const Value* rich;
    std::optional<std::string> image;
    std::optional<std::vector<ItemFile>> files;
    std::string outcome;
  };
  // The asset in question sits in the second file, behind one that conflicts with nothing, so a
  // check that stopped at the first file would miss it.
  auto file = [](std::string asset) {
    return std::vector<ItemFile>{{"f", std::nullopt, 1, "other"}, {"g", std::nullopt, 1, asset}};
  };
  // One character too long for an asset id, so an image that names it refers to no asset and
  // cannot clash with a file.
  const std::string long_id(65, 'x');
  // An image beside rich content is refused even when there are no files. Otherwise a file may not
  // reuse an asset that the rich content or the image already owns, with ids compared by exact
  // case. The image owns an asset only when its text starts with "asset:" and a valid id follows:
  // the bare "img" clashes with nothing.
  const Case cases[] = {
      {"rich content and an image", &content, "asset:n1", std::nullopt,
       "400 A rich copy cannot also carry an image"},
      {"rich content, no files", &content, std::nullopt, std::nullopt, ""},
      {"a file reusing a rich asset", &content, std::nullopt, file("n1"), "400 Invalid files"},
      {"a file reusing a rich asset in another case", &content, std::nullopt, file("N1"), ""},
      {"a file of its own", &content, std::nullopt, file("f1"), ""},
      {"a file reusing the image's asset", nullptr, "asset:img", file("img"), "400 Invalid files"},
      {"an image without the asset: prefix", nullptr, "img", file("img"), ""},
      {"an image naming no asset id", nullptr, "asset:" + long_id, file(long_id), ""},
      {"no asset list", &no_asset_list, std::nullopt, file("n1"), ""},
      {"asset entries without a string id are skipped", &odd_assets, std::nullopt, file("n1"),
       "400 Invalid files"},
      {"nothing at all", nullptr, std::nullopt, std::nullopt, ""},
      {"an image alone", nullptr, "asset:img", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto image = c.image ? std::optional<std::string_view>(*c.image) : std::nullopt;
    // Absent files are passed as a null pointer, in the same way as absent rich content.
    EXPECT_EQ(outcome(check_rich_copy_conflict(c.rich, image, c.files ? &*c.files : nullptr)),
              c.outcome)
        << c.what;
  }
}

}  // namespace
}  // namespace tandrill::validate
