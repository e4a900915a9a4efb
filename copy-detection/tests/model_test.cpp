/*
 * Checks the JSON form of the clipboard records by reading text into a record and writing it out
 * again, and compares both the accepted output and the exact error messages. A table of cases
 * drives this: each row names one of the *_trip functions, which pair a reader with its writer
 * through round_trip. Separate tests cover what the table cannot show: an absent optional record,
 * error positions, and a record built in code. Since whole strings are compared, a change in
 * member order or error wording fails here.
 */
#include "tandrill/copy_detection/model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = tandrill::base::json;
using namespace tandrill::copy_detection::model;

// An id has 1 to 64 characters, each an ASCII letter, a digit, "-" or "_". Dots and slashes are
// refused, so an id used as a file name stays a single plain path component.
TEST(IsValidId, Table) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 64 and 65 characters sit on either side of the length limit. The NUL case passes its length
  // explicitly, since a plain literal would end at "a" and be valid.
  const Case cases[] = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"Az09-_", true},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"a b", false},
      {"\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  // EXPECT lets the remaining ids run after a failure, and the id is printed to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;
}

// Reads `input` (parsed as a command argument is) with `read`, then writes the
// result again; gives the written text or "error: <message>".
template <class F, class W>
std::string round_trip(std::string_view input, F read, W write) {
  auto value = json::parse(input);
  // The different prefix keeps malformed JSON in a row from passing as an expected reader error,
  // which starts with "error: ".
  if (!value) return "parse error: " + value.error().to_string();
  auto record = read(json::Node(*value));
  // Only the message is kept; positions are tested separately on text input.
  if (!record) return "error: " + record.error().message;
  return write(*record);
}

// The wrappers share one signature, so the case table can hold them as plain function pointers
// whatever record type they handle.
std::string content_trip(std::string_view input) {
  return round_trip(input, read_rich_clipboard_content,
                    [](const RichClipboardContent& c) { return write_json(c); });
}

std::string item_trip(std::string_view input) {
  // write_to adds to the string it is given, so starting from an empty one leaves just this record
  // for the comparison.
  return round_trip(input, read_rich_clipboard_item, [](const RichClipboardItem& i) {
    std::string out;
    write_to(out, i);
    return out;
  });
}

// A status may be a word or an object with that word as its single key and null as value:
// {"captured":null} is written back as "captured". A second key or a value other than null is an
// error.
std::string format_trip(std::string_view input) {
  return round_trip(input, read_captured_format, [](const CapturedFormat& f) {
    std::string out;
    write_to(out, f);
    return out;
  });
}

// The asset kind takes the same two spellings as a format's status, so {"preview":null} comes back
// as "preview". The array form needs all 4 members, as none of them is optional.
std::string asset_trip(std::string_view input) {
  return round_trip(input, read_clipboard_asset, [](const ClipboardAsset& a) {
    std::string out;
    write_to(out, a);
    return out;
  });
}

// The reader gives an optional, so null is accepted and written back as "null". In array form the
// kind is taken off before the rest is counted: ["table"] is reported as length 0, while
// ["excalidraw",[],[]] is reported as length 2 where 1 was expected.
std::string structure_trip(std::string_view input) {
  return round_trip(input, read_clipboard_structure,
                    [](const std::optional<ClipboardStructure>& s) { return write_json(s); });
}

// One row of the table below. Rows for accepted input give the normalised JSON, which may differ
// from the input in member order, spelling and added nulls.
struct Case {
  const char* what;
  // Picks the record type by picking its reader and writer.
  std::string (*trip)(std::string_view);
  const char* input;
  const char* expected;  // the written record, or "error: ..."
};

// Array forms list the members in declaration order and need them all, trailing nulls included: an
// item of 4 or 6 entries fails, and the two messages differ. Object forms accept any order, drop
// unknown members and read a missing optional as null. Limits are tested at their edges:
// 4294967295 is a valid version and 4294967296 is not, and byteLength reaches
// 18446744073709551615. Inside drawing elements keys are sorted by byte, so "B" comes before "a",
// and 1e2 is written as 100.0 while integers stay integers.
const Case kCases[] = {
    // Items
    {"omitted optionals come back as null", item_trip, R"({"formats":[],"images":[]})",
     R"({"formats":[],"text":null,"html":null,"images":[],"structure":null})"},
    {"unknown members dropped, declaration order restored", item_trip,
     R"({"structure":null,"extra":{"deep":[1]},"images":["p1"],"html":"<b>x</b>","text":"x","formats":[]})",
     R"({"formats":[],"text":"x","html":"<b>x</b>","images":["p1"],"structure":null})"},
    {"item array form", item_trip, R"([[],null,null,[],null])",
     R"({"formats":[],"text":null,"html":null,"images":[],"structure":null})"},
    {"item array form one short", item_trip, R"([[],null,null,[]])",
     "error: invalid length 4, expected struct RichClipboardItem with 5 elements"},
    {"item array form one too many", item_trip, R"([[],null,null,[],null,null])",
     "error: invalid length 6, expected fewer elements in array"},
    {"item missing images", item_trip, R"({"formats":[]})", "error: missing field `images`"},
    {"item images of numbers", item_trip, R"({"formats":[],"images":[1]})",
     "error: invalid type: integer `1`, expected a string"},
    {"item of wrong type", item_trip, R"("x")",
     "error: invalid type: string \"x\", expected struct RichClipboardItem"},

    // Formats and their status
    {"format array form with null asset", format_trip, R"(["public.utf8-plain-text","unavailable",null])",
     R"({"type":"public.utf8-plain-text","status":"unavailable","assetId":null})"},
    {"format array form of two", format_trip, R"(["public.html","captured"])",
     "error: invalid length 2, expected struct CapturedFormat with 3 elements"},
    {"format array form of four", format_trip, R"(["t","captured","a",null])",
     "error: invalid length 4, expected fewer elements in array"},
    {"status as unit object", format_trip, R"({"type":"t","status":{"captured":null},"assetId":"a"})",
     R"({"type":"t","status":"captured","assetId":"a"})"},
    {"status as object with a value", format_trip, R"({"type":"t","status":{"captured":1}})",
     "error: invalid type: integer `1`, expected unit"},
    {"status as object of two members", format_trip,
     R"({"type":"t","status":{"captured":null,"too_large":null}})",
     "error: invalid value: map, expected map with a single key"},
    {"status too_large", format_trip, R"({"type":"t","status":"too_large"})",
     R"({"type":"t","status":"too_large","assetId":null})"},
    {"status of an unknown word", format_trip, R"({"type":"t","status":"Captured"})",
     "error: unknown variant `Captured`, expected one of `captured`, `unavailable`, `too_large`"},
    {"format of wrong type", format_trip, R"(1)",
     "error: invalid type: integer `1`, expected struct CapturedFormat"},

    // Assets
    {"asset object", asset_trip, R"({"byteLength":12,"contentType":"image/png","kind":{"preview":null},"id":"a1"})",
     R"({"id":"a1","kind":"preview","contentType":"image/png","byteLength":12})"},
    {"asset array form", asset_trip, R"(["a1","native","text/html",18446744073709551615])",
     R"({"id":"a1","kind":"native","contentType":"text/html","byteLength":18446744073709551615})"},
    {"asset array form of three", asset_trip, R"(["a1","native","text/html"])",
     "error: invalid length 3, expected struct ClipboardAsset with 4 elements"},
    {"negative byteLength", asset_trip, R"(["a1","native","text/html",-1])",
     "error: invalid value: integer `-1`, expected u64"},
    {"fractional byteLength", asset_trip, R"(["a1","native","text/html",1.5])",
     "error: invalid type: floating point `1.5`, expected u64"},
    {"asset kind of an unknown word", asset_trip, R"(["a1","image","text/html",1])",
     "error: unknown variant `image`, expected `native` or `preview`"},

    // Structures
    {"structure with kind after tables", structure_trip, R"({"tables":[{"rows":[["a","b"]]}],"kind":"table"})",
     R"({"kind":"table","tables":[{"rows":[["a","b"]]}]})"},
    {"structure without kind", structure_trip, R"({"tables":[]})", "error: missing field `kind`"},
    {"structure kind in wrong case", structure_trip, R"({"kind":"Table","tables":[]})",
     "error: unknown variant `Table`, expected `table` or `excalidraw`"},
    {"structure kind not a string", structure_trip, R"({"kind":1,"tables":[]})",
     "error: invalid type: integer `1`, expected variant identifier"},
    {"structure of wrong type", structure_trip, R"("table")",
     "error: invalid type: string \"table\", expected internally tagged enum ClipboardStructure"},
    {"null structure", structure_trip, "null", "null"},
    {"table with no tables", structure_trip, R"({"kind":"table","tables":[]})",
     R"({"kind":"table","tables":[]})"},
    {"table ignores elements", structure_trip, R"({"kind":"table","elements":[1],"tables":[]})",
     R"({"kind":"table","tables":[]})"},
    {"table without tables", structure_trip, R"({"kind":"table","elements":[]})",
     "error: missing field `tables`"},
    {"table rows array form", structure_trip, R"({"kind":"table","tables":[[[["x"]]]]})",
     R"({"kind":"table","tables":[{"rows":[["x"]]}]})"},
    {"table rows array form of two", structure_trip, R"({"kind":"table","tables":[[[],[]]]})",
     "error: invalid length 2, expected fewer elements in array"},
    {"table rows of wrong type", structure_trip, R"({"kind":"table","tables":[{"rows":"x"}]})",
     "error: invalid type: string \"x\", expected a sequence"},
    {"table cell not a string", structure_trip, R"({"kind":"table","tables":[{"rows":[[1]]}]})",
     "error: invalid type: integer `1`, expected a string"},
    {"table rows missing", structure_trip, R"({"kind":"table","tables":[{}]})",
     "error: missing field `rows`"},
    {"drawing as array", structure_trip, R"(["excalidraw",[{"type":"rect","id":"e1"}]])",
     R"({"kind":"excalidraw","elements":[{"id":"e1","type":"rect"}]})"},
    {"drawing as array with one more element", structure_trip, R"(["excalidraw",[],[]])",
     "error: invalid length 2, expected struct variant ClipboardStructure::Excalidraw with 1 element"},
    {"table as array without its member", structure_trip, R"(["table"])",
     "error: invalid length 0, expected struct variant ClipboardStructure::Table with 1 element"},
    {"empty array structure", structure_trip, "[]", "error: missing field `kind`"},
    {"array tag not a string", structure_trip, "[null,[]]",
     "error: invalid type: null, expected variant identifier"},
    {"drawing trees sorted at every depth, numbers kept", structure_trip,
     R"({"kind":"excalidraw","elements":[{"z":{"b":2,"a":[{"y":1,"x":0.1}]},"B":-7,"a":1e2,"n":null},"s",3]})",
     R"({"kind":"excalidraw","elements":[{"B":-7,"a":100.0,"n":null,"z":{"a":[{"x":0.1,"y":1}],"b":2}},"s",3]})"},
    {"drawing elements not an array", structure_trip, R"({"kind":"excalidraw","elements":{}})",
     "error: invalid type: map, expected a sequence"},

    // Whole records
    {"version 1.5", content_trip, R"({"version":1.5,"platform":"p","items":[],"assets":[],"textEdited":false})",
     "error: invalid type: floating point `1.5`, expected u32"},
    {"version -1", content_trip, R"({"version":-1,"platform":"p","items":[],"assets":[],"textEdited":false})",
     "error: invalid value: integer `-1`, expected u32"},
    {"version 2^32", content_trip,
     R"({"version":4294967296,"platform":"p","items":[],"assets":[],"textEdited":false})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"largest version", content_trip,
     R"({"version":4294967295,"platform":"p","items":[],"assets":[],"textEdited":true})",
     R"({"version":4294967295,"platform":"p","items":[],"assets":[],"textEdited":true})"},
    {"empty items read", content_trip, R"([1,"linux",[],[],false])",
     R"({"version":1,"platform":"linux","items":[],"assets":[],"textEdited":false})"},
    {"content array form one short", content_trip, R"([1,"linux",[],[]])",
     "error: invalid length 4, expected struct RichClipboardContent with 5 elements"},
    {"the first missing member in declaration order", content_trip, R"({"items":[],"version":1})",
     "error: missing field `platform`"},
    {"a nested error aborts the record", content_trip,
     R"({"version":1,"platform":"p","items":[{"formats":[{"type":"t","status":"gone"}],"images":[]}],"assets":[],"textEdited":false})",
     "error: unknown variant `gone`, expected one of `captured`, `unavailable`, `too_large`"},
    {"escapes in strings", content_trip,
     "{\"version\":1,\"platform\":\"a\\\"\\\\/\\u0001\\b\\t\\n\\f\\r\\u00e9\",\"items\":[],\"assets\":[],\"textEdited\":false}",
     "{\"version\":1,\"platform\":\"a\\\"\\\\/\\u0001\\b\\t\\n\\f\\r\xc3\xa9\",\"items\":[],\"assets\":[],\"textEdited\":false}"},
};

TEST(RichContentReaders, ReadAndWriteAgain) {
  // A failing row prints its description and does not stop the rest.
  for (const auto& c : kCases) EXPECT_EQ(c.trip(c.input), c.expected) << c.what;
}

TEST(RichContentReaders, OptionalRecordNullGivesNone) {
  const json::Value null_value = nullptr;
  // Two layers: the outer one says whether reading worked, the inner one whether there was a
  // record. Null is a success without a record.
  auto none = read_optional_rich_clipboard_content(json::Node(null_value));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // Only null means absent. An empty array is taken as a record in array form and fails as 0 of 5
  // members.
  const json::Value wrong = json::Value::array();
  auto refused = read_optional_rich_clipboard_content(json::Node(wrong));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "invalid length 0, expected struct RichClipboardContent with 5 elements");
}

// Stored copies are read from their text, where errors carry a position.
TEST(RichContentReaders, FromTextErrorsCarryThePosition) {
  // The raw string holds a real line break, so the offending cell `1` lies on the second line of
  // the input.
  auto r = json::read_text(R"({"kind":"table",
"tables":[{"rows":[[1]]}]})",
                           read_clipboard_structure);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: integer `1`, expected a string");
  // The position is optional, so it is checked before it is read.
  ASSERT_TRUE(r.error().position.has_value());
  // Lines count from one; a reader that lost track of the break would answer 1.
  EXPECT_EQ(r.error().position->line, 2u);
}

// Builds a record through the types, not from JSON, so the writer is tested without depending on a
// reader for its input.
TEST(RichContentWriter, TwoRowTableFromAnotherDevice) {
  // textEdited is left alone here, and the expected text shows that its default is false.
  RichClipboardContent content;
  content.version = 1;
  content.platform = "windows";
  // The format below names this same id as its asset_id; that is the link between a format and its
  // stored bytes.
  content.assets.push_back(
      {.id = "V1StGXR8_Z5jdHi6B-myT", .kind = AssetKind::Native, .content_type = "text/html", .byte_length = 42});
  RichClipboardItem item;
  item.formats.push_back(
      {.type = "HTML Format", .status = FormatStatus::Captured, .asset_id = "V1StGXR8_Z5jdHi6B-myT"});
  // The tab and line break test escaping: they must appear in the output as \t and \n. html is not
  // set and is therefore written as null.
  item.text = "a\tb\nc\td";
  // The innermost braces are cells, then rows, then one TableRows, then the list of tables: one
  // table of two rows, matching the text above.
  item.structure =
      ClipboardStructure{ClipboardStructure::Table{{TableRows{{{"a", "b"}, {"c", "d"}}}}}};
  content.items.push_back(item);

  const std::string written = write_json(content);
  // In raw literals a backslash stands for itself, so \t here is the two-character JSON escape.
  // The adjacent pieces join into one string without breaks.
  EXPECT_EQ(written,
            R"({"version":1,"platform":"windows","items":[{"formats":[{"type":"HTML Format","status":"captured",)"
            R"("assetId":"V1StGXR8_Z5jdHi6B-myT"}],"text":"a\tb\nc\td","html":null,"images":[],)"
            R"("structure":{"kind":"table","tables":[{"rows":[["a","b"],["c","d"]]}]}}],)"
            R"("assets":[{"id":"V1StGXR8_Z5jdHi6B-myT","kind":"native","contentType":"text/html",)"
            R"("byteLength":42}],"textEdited":false})");
  // The record must stay on one line even though its text contains a line break.
  EXPECT_EQ(written.find('\n'), std::string::npos);

  // What is written reads back as the same record.
  auto reread = json::read_text(written, read_rich_clipboard_content);
  // Stops before `*reread` is used when reading failed, and prints why.
  ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
  // Compares whole records, so a member that the writer or the reader loses shows up even if the
  // text looked right.
  EXPECT_EQ(*reread, content);
}

}  // namespace
