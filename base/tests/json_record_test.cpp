#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"

namespace json = tandrill::base::json;
using json::Presence;
using json::Value;

namespace {

struct File {
  std::string name;
  std::optional<std::string> mime_type;
  std::uint64_t byte_length = 0;
  std::string asset_id;
  friend bool operator==(const File&, const File&) = default;
};

const json::Record<File>& file_record() {
  static const json::Record<File> r{
      "struct ItemFile",
      {
          json::field("name", &File::name, json::read_string),
          json::field("mimeType", &File::mime_type, json::read_string, Presence::Optional),
          json::field("byteLength", &File::byte_length, json::read_u64),
          json::field("assetId", &File::asset_id, json::read_string),
      }};
  return r;
}

// A record with defaults that refuses unknown members.
struct Limits {
  std::uint8_t level = 0;
  std::vector<std::string> tags;
  std::int64_t offset = 0;
  double scale = 1.0;  // a default taken from the initial record
  friend bool operator==(const Limits&, const Limits&) = default;
};

json::Result<std::vector<std::string>> read_tags(const json::Node& n) {
  return json::read_seq<std::string>(n, json::read_string);
}

const json::Record<Limits>& limits_record() {
  static const json::Record<Limits> r = [] {
    json::Record<Limits> rec{"struct Limits",
                             {
                                 json::field("level", &Limits::level, json::read_u8),
                                 json::field("tags", &Limits::tags, read_tags, Presence::Default),
                                 json::field("offset", &Limits::offset, json::read_i64),
                                 json::field("scale", &Limits::scale, json::read_f64, Presence::Default),
                             }};
    rec.fields[1].set_default = [](Limits& l) { l.tags = {"none"}; };
    rec.deny_unknown = true;
    return rec;
  }();
  return r;
}

// The two paths a record is read on: a parsed value (command arguments,
// messages without position) and stored text (messages with position).
template <class T>
struct Row {
  std::string text;
  std::optional<T> want;   // read alike on both paths
  std::string from_value;  // else the message from the value ("-": the text does not parse)
  std::string from_text;   // and the message from the text
};

template <class T>
void check_rows(const json::Record<T>& record, const std::vector<Row<T>>& rows) {
  const auto read = [&](const json::Node& n) { return record.read(n); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto text = json::read_text(row.text, read);
    if (row.from_value != "-") {
      const auto value = json::parse(row.text);
      ASSERT_TRUE(value.has_value());
      const auto got = read(json::Node(*value));
      if (row.want) {
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(*got, *row.want);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().to_string(), row.from_value);
        EXPECT_FALSE(got.error().position.has_value());
      }
    }
    if (row.want) {
      ASSERT_TRUE(text.has_value()) << text.error().to_string();
      EXPECT_EQ(*text, *row.want);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().to_string(), row.from_text);
    }
  }
}

TEST(JsonRecord, FileFromObjectAndArrayForms) {
  const File plain{"a.txt", std::nullopt, 12, "x"};
  const File typed{"a.txt", "text/plain", 12, "x"};
  const File biggest{"a.txt", "text/plain", std::numeric_limits<std::uint64_t>::max(), "x"};
  check_rows<File>(file_record(), {
      {R"({"name":"a.txt","mimeType":"text/plain","byteLength":12,"assetId":"x"})", typed, "", ""},
      {R"(["a.txt",null,12,"x"])", plain, "", ""},
      {R"({"name":"a.txt","byteLength":12,"assetId":"x"})", plain, "", ""},
      {R"({"assetId":"x","mimeType":null,"extra":{"n":[1]},"byteLength":12,"name":"a.txt"})", plain, "", ""},
      {R"(["a.txt","text/plain",18446744073709551615,"x"])", biggest, "", ""},
      {"[\n  \"a.txt\",\n  null,\n  12,\n  \"x\"\n]\n", plain, "", ""},
  });
}

TEST(JsonRecord, FileRefusals) {
  const auto none = std::nullopt;
  check_rows<File>(file_record(), {
      // the first missing field in table order, reported at the closing brace
      {R"({"mimeType":null})", none, "missing field `name`", "missing field `name` at line 1 column 17"},
      {R"({"name":"a","assetId":"x"})", none, "missing field `byteLength`",
       "missing field `byteLength` at line 1 column 26"},
      // array form too short or too long; present elements are read first
      {R"(["a",null,12])", none, "invalid length 3, expected struct ItemFile with 4 elements",
       "invalid length 3, expected struct ItemFile with 4 elements at line 1 column 13"},
      {"[]", none, "invalid length 0, expected struct ItemFile with 4 elements",
       "invalid length 0, expected struct ItemFile with 4 elements at line 1 column 2"},
      {R"(["a",null,12,"x",5])", none, "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 18"},
      {R"([5,null,12,"x",5])", none, "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 2"},
      // byteLength: only an integer in u64
      {R"({"name":"a","byteLength":-1,"assetId":"x"})", none, "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"name":"a","byteLength":1.5,"assetId":"x"})", none,
       "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 28"},
      {R"({"name":"a","byteLength":1e2,"assetId":"x"})", none,
       "invalid type: floating point `100.0`, expected u64",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 28"},
      {R"({"name":"a","byteLength":18446744073709551616})", none,
       "invalid type: floating point `1.8446744073709552e19`, expected u64",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 45"},
      {R"({"name":"a","byteLength":"12"})", none, R"(invalid type: string "12", expected u64)",
       R"(invalid type: string "12", expected u64 at line 1 column 29)"},
      // strings take no other type; containers are reported at their first byte
      {R"({"name":true})", none, "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":[1]})", none, "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name":{}})", none, "invalid type: map, expected a string",
       "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":null})", none, "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"mimeType":5})", none, "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      // other JSON types for the record
      {R"("x")", none, R"(invalid type: string "x", expected struct ItemFile)",
       R"(invalid type: string "x", expected struct ItemFile at line 1 column 3)"},
      {"5", none, "invalid type: integer `5`, expected struct ItemFile",
       "invalid type: integer `5`, expected struct ItemFile at line 1 column 1"},
      {" null", none, "invalid type: null, expected struct ItemFile",
       "invalid type: null, expected struct ItemFile at line 1 column 5"},
      // text only: positions over lines, repeated members, garbage after the value
      {"{\n  \"name\": 5\n}", none, "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {R"({"name":"a","name":"b","byteLength":1,"assetId":"x"})", none, "-",
       "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","byteLength":1,"assetId":"x"}x)", none, "-", "trailing characters at line 1 column 42"},
  });
}

TEST(JsonRecord, DefaultsAndUnknownMembers) {
  const auto none = std::nullopt;
  const Limits defaults{7, {"none"}, -3, 1.0};
  check_rows<Limits>(limits_record(), {
      {R"({"level":7,"offset":-3})", defaults, "", ""},
      {R"({"offset":-3,"scale":2,"tags":["a","b"],"level":255})", Limits{255, {"a", "b"}, -3, 2.0}, "", ""},
      {R"([7,["a"],-3])", Limits{7, {"a"}, -3, 1.0}, "", ""},
      {R"([7,[],-9223372036854775808,0.5])",
       Limits{7, {}, std::numeric_limits<std::int64_t>::min(), 0.5}, "", ""},
      // a Default field missing in the middle of a short array is not the one reported
      {"[7]", none, "invalid length 2, expected struct Limits with 4 elements",
       "invalid length 2, expected struct Limits with 4 elements at line 1 column 3"},
      // null goes to a Default field's reader
      {"[7,null,-3]", none, "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 7"},
      {R"({"level":7,"tags":null,"offset":0})", none, "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"level":7,"tags":["a",1],"offset":0})", none, "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"level":7,"offset":-3,"extra":1})", none,
       "unknown field `extra`, expected one of `level`, `tags`, `offset`, `scale`",
       "unknown field `extra`, expected one of `level`, `tags`, `offset`, `scale` at line 1 column 30"},
      {R"({"offset":1})", none, "missing field `level`", "missing field `level` at line 1 column 12"},
      // integer bounds
      {R"({"level":256,"offset":0})", none, "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"level":-1,"offset":0})", none, "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {R"({"level":1,"offset":9223372036854775808})", none,
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {R"({"level":1,"offset":1.0})", none, "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 23"},
      {R"({"level":1,"offset":0,"scale":"x"})", none, R"(invalid type: string "x", expected f64)",
       R"(invalid type: string "x", expected f64 at line 1 column 33)"},
      {"[1,[],0,0.5,null]", none, "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 13"},
  });
}

TEST(JsonRecord, RecordOptions) {
  json::Record<File> objects_only = file_record();
  objects_only.allow_array = false;
  const Value arr = json::parse(R"(["a",null,1,"x"])").value();
  EXPECT_EQ(objects_only.read(json::Node(arr)).error().message,
            "invalid type: sequence, expected struct ItemFile");

  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  const json::Record<Empty> empty{"struct Empty", {}, true, true};
  const Value extra = json::parse(R"({"a":1})").value();
  EXPECT_EQ(empty.read(json::Node(extra)).error().message, "unknown field `a`, there are no fields");

  struct One {
    std::string id;
  };
  const json::Record<One> one{"struct One", {json::field("id", &One::id, json::read_string)}};
  const Value none = Value::array();
  EXPECT_EQ(one.read(json::Node(none)).error().message, "invalid length 0, expected struct One with 1 element");

  // Fields not present keep what the caller started from.
  const Value partial = json::parse(R"({"name":"n","byteLength":1,"assetId":"a"})").value();
  const auto kept = file_record().read(json::Node(partial), File{"", "image/png", 0, ""});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->mime_type, "image/png");
}

TEST(JsonRecord, MessageTemplates) {
  const std::vector<std::string_view> three = {"a", "b", "c"};
  EXPECT_EQ(json::one_of(std::span(three).first(1)), "`a`");
  EXPECT_EQ(json::one_of(std::span(three).first(2)), "`a` or `b`");
  EXPECT_EQ(json::one_of(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::unknown_field("x", std::span(three).first(2)), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(json::unknown_variant("x", std::span(three).first(1)), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::invalid_length(2, "fewer elements in array"), "invalid length 2, expected fewer elements in array");
}

// ---------------------------------------------------------------------------

TEST(JsonPrimitives, ReadersOnValues) {
  const auto node_of = [](const Value& v) { return json::Node(v); };
  EXPECT_EQ(json::read_u16(node_of(Value(65535u))).value(), 65535);
  EXPECT_EQ(json::read_u16(node_of(Value(65536u))).error().message,
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(json::read_u32(node_of(Value(4294967296u))).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json::read_u8(node_of(Value(-300))).error().message, "invalid value: integer `-300`, expected u8");
  EXPECT_EQ(json::read_u8(node_of(Value("1"))).error().message, R"(invalid type: string "1", expected u8)");
  // A value built in code holds non-negative numbers as signed; they read alike.
  EXPECT_EQ(json::read_u64(node_of(Value(5))).value(), 5u);
  EXPECT_EQ(json::read_u64(node_of(Value(-1))).error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json::read_i64(node_of(Value(std::numeric_limits<std::uint64_t>::max()))).error().message,
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(json::read_f64(node_of(Value(-4))).value(), -4.0);
  EXPECT_EQ(json::read_f64(node_of(Value(true))).error().message, "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(json::read_bool(node_of(Value(false))).value(), false);
  EXPECT_EQ(json::read_bool(node_of(Value(0u))).error().message, "invalid type: integer `0`, expected a boolean");

  const Value ordered = json::parse(R"({"z":1,"a":[2]})").value();
  EXPECT_EQ(json::write(json::read_any(node_of(ordered)).value()), R"({"z":1,"a":[2]})");

  const auto opt = [](const json::Node& n) { return json::read_optional(n, json::read_string); };
  EXPECT_EQ(opt(node_of(Value(nullptr))).value(), std::nullopt);
  EXPECT_EQ(opt(node_of(Value("s"))).value(), "s");
  EXPECT_EQ(opt(node_of(Value(1u))).error().message, "invalid type: integer `1`, expected a string");

  EXPECT_EQ(read_tags(node_of(Value::object())).error().message, "invalid type: map, expected a sequence");
}

TEST(JsonPrimitives, UnitVariant) {
  static constexpr std::string_view kWords[] = {"text", "code", "image", "link", "files", "rich_content"};
  const auto read = [](const json::Node& n) { return json::read_unit_variant(n, kWords); };
  const std::string unknown_list = "expected one of `text`, `code`, `image`, `link`, `files`, `rich_content`";
  struct VariantRow {
    std::string text;
    std::optional<std::size_t> want;
    std::string from_text;  // the value path gives the same without the position
  };
  const std::vector<VariantRow> rows = {
      {R"("code")", 1, ""},
      {R"({"code":null})", 1, ""},
      {R"({ "rich_content" : null })", 5, ""},
      {R"({"code":1})", {}, "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{}", {}, "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"code":null,"text":null})", {}, "invalid value: map, expected map with a single key at line 1 column 1"},
      {"5", {}, "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"[]", {}, "invalid type: sequence, expected string or map at line 1 column 1"},
      {R"("Code")", {}, "unknown variant `Code`, " + unknown_list + " at line 1 column 6"},
      {R"("rich-content")", {}, "unknown variant `rich-content`, " + unknown_list + " at line 1 column 14"},
      {R"({"Code":null})", {}, "unknown variant `Code`, " + unknown_list + " at line 1 column 7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Value v = json::parse(row.text).value();
    const auto from_value = read(json::Node(v));
    const auto from_text = json::read_text(row.text, read);
    if (row.want) {
      EXPECT_EQ(from_value.value(), *row.want);
      EXPECT_EQ(from_text.value(), *row.want);
    } else {
      ASSERT_FALSE(from_text.has_value());
      EXPECT_EQ(from_text.error().to_string(), row.from_text);
      ASSERT_FALSE(from_value.has_value());
      EXPECT_EQ(from_value.error().message, from_text.error().message);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(JsonArgs, RequiredAndOptionalArguments) {
  const auto file = [](const json::Node& n) { return file_record().read(n); };
  const json::Invocation empty{"items_get_total", Value::object(), false};
  EXPECT_EQ(json::required_arg(empty, "filter", json::read_any).error(),
            "invalid args `filter` for command `items_get_total`: command items_get_total missing required key filter");
  const json::Invocation bytes{"items_get_total", Value::object(), true};
  EXPECT_EQ(json::required_arg(bytes, "filter", json::read_any).error(),
            "invalid args `filter` for command `items_get_total`: command items_get_total expected a value for "
            "key filter but the IPC call used a bytes payload");
  EXPECT_EQ(json::optional_arg(bytes, "filter", json::read_any).error(),
            json::required_arg(bytes, "filter", json::read_any).error());
  const json::Invocation not_object{"items_get_total", Value::array({1}), false};
  EXPECT_EQ(json::required_arg(not_object, "filter", json::read_any).error(),
            "invalid args `filter` for command `items_get_total`: command items_get_total missing required key filter");
  EXPECT_EQ(json::optional_arg(not_object, "filter", json::read_any).value(), std::nullopt);

  const json::Invocation inv{"items_create",
                             json::parse(R"({"limit":"x","file":{"name":"a"},"ok":3,"nothing":null})").value(), false};
  EXPECT_EQ(json::required_arg(inv, "limit", json::read_u64).error(),
            R"(invalid args `limit` for command `items_create`: invalid type: string "x", expected u64)");
  EXPECT_EQ(json::required_arg(inv, "file", file).error(),
            "invalid args `file` for command `items_create`: missing field `byteLength`");
  EXPECT_EQ(json::required_arg(inv, "ok", json::read_u8).value(), 3);
  EXPECT_EQ(json::required_arg(inv, "nothing", json::read_string).error(),
            "invalid args `nothing` for command `items_create`: invalid type: null, expected a string");

  EXPECT_EQ(json::optional_arg(inv, "nothing", json::read_string).value(), std::nullopt);
  EXPECT_EQ(json::optional_arg(inv, "absent", json::read_string).value(), std::nullopt);
  EXPECT_EQ(json::optional_arg(inv, "ok", json::read_u8).value(), std::optional<std::uint8_t>(3));
  EXPECT_EQ(json::optional_arg(inv, "limit", json::read_u64).error(),
            R"(invalid args `limit` for command `items_create`: invalid type: string "x", expected u64)");
}

}  // namespace
