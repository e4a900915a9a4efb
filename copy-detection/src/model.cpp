/*
 * Turns the clipboard content model into JSON text and reads it back from parsed JSON nodes.
 * Reading is driven by static record tables that pair each key with a struct member and a reader;
 * the readers for nested structs lead back to the public read functions, which use their own
 * tables. The clipboard structure is a tagged union, so it is read by hand: first the tag, then
 * the one member that tag calls for. Writing appends to a single string in a fixed key order. Read
 * failures travel up as unexpected values, and the first one met ends the hand-written readers.
 */
#include "tandrill/copy_detection/model.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tandrill::copy_detection::model {

namespace json = base::json;
using json::Node;
using json::Presence;

// Length is counted in bytes, from 1 to 64. A non-ASCII letter fails because none of its UTF-8
// bytes falls in the listed ranges, and so do dots, slashes and spaces: "a-1_B" passes, "a.b" does
// not.
bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

namespace {

// A word's position is its enum value: to_string indexes with the enum and the reader casts the
// found index back. The order must therefore follow the numbering of FormatStatus, and a new
// status needs its word at the matching place.
constexpr std::array<std::string_view, 3> kStatusWords = {"captured", "unavailable", "too_large"};
// Tied to the numbering of AssetKind in the same way, so reordering one without the other would
// swap the kinds in both directions.
constexpr std::array<std::string_view, 2> kAssetKindWords = {"native", "preview"};
// The index found here is the tag that read_variant branches on, where 0 means table and anything
// else a drawing. A third word would need its own branch there, and write_to for
// ClipboardStructure spells these words out again.
constexpr std::array<std::string_view, 2> kStructureTags = {"table", "excalidraw"};

// These two names serve only the wrong-length error of the sequence form.
constexpr std::string_view kTableMembers = "struct variant ClipboardStructure::Table";
constexpr std::string_view kDrawingMembers = "struct variant ClipboardStructure::Excalidraw";

// Objects are rebuilt with their members in ascending byte order of keys, at
// every depth, so that the same drawing always writes the same text.
Json sorted_tree(const Json& v) {
  if (v.is_object()) {
    // Pointers to the values are sorted along with the keys, so no subtree is copied before its
    // turn to be rebuilt.
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    // Strings compare by unsigned byte, so "Z" comes before "a". With the recursion below,
    // {"b":1,"a":{"d":2,"c":3}} is rebuilt as {"a":{"c":3,"d":2},"b":1}.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, value] : members) out[key] = sorted_tree(*value);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    // The order of array elements carries meaning and is kept; only objects inside them are
    // reordered.
    for (const auto& e : v) out.push_back(sorted_tree(e));
    return out;
  }
  return v;
}

Result<std::string> read_string(const Node& n) { return json::read_string(n); }

// Also the row reader for read_rows, which makes a table a list of rows and each row a list of
// cell strings.
Result<std::vector<std::string>> read_strings(const Node& n) {
  return json::read_seq<std::string>(n, read_string);
}

Result<std::vector<std::vector<std::string>>> read_rows(const Node& n) {
  return json::read_seq<std::vector<std::string>>(n, read_strings);
}

Result<std::vector<TableRows>> read_tables(const Node& n) {
  return json::read_seq<TableRows>(n, read_table_rows);
}

// Elements get no shape check: whatever JSON value stands in the list is accepted and stored with
// its keys sorted.
Result<std::vector<Json>> read_elements(const Node& n) {
  return json::read_seq<Json>(n, [](const Node& e) -> Result<Json> { return sorted_tree(e.value()); });
}

// The table is a function-local static, built once on the first call, which C++ makes thread-safe,
// and then shared by later reads. This also avoids depending on the initialisation order of
// globals in other source files. The other record functions work alike.
const json::Record<CapturedFormat>& format_record() {
  static const json::Record<CapturedFormat> record{
      .expecting = "struct CapturedFormat",
      .fields =
          {
              json::field("type", &CapturedFormat::type, read_string),
              json::field("status", &CapturedFormat::status, read_format_status),
              json::field("assetId", &CapturedFormat::asset_id, read_string, Presence::Optional),
          },
  };
  return record;
}

const json::Record<ClipboardAsset>& asset_record() {
  static const json::Record<ClipboardAsset> record{
      .expecting = "struct ClipboardAsset",
      .fields =
          {
              json::field("id", &ClipboardAsset::id, read_string),
              json::field("kind", &ClipboardAsset::kind, read_asset_kind),
              json::field("contentType", &ClipboardAsset::content_type, read_string),
              json::field("byteLength", &ClipboardAsset::byte_length, json::read_u64),
          },
  };
  return record;
}

const json::Record<TableRows>& table_rows_record() {
  static const json::Record<TableRows> record{
      .expecting = "struct TableRows",
      .fields = {json::field("rows", &TableRows::rows, read_rows)},
  };
  return record;
}

// The formats and images lists lack the Optional mark, so an item without any is expected to carry
// empty lists. The structure reader itself yields an optional, because it accepts null as well.
const json::Record<RichClipboardItem>& item_record() {
  static const json::Record<RichClipboardItem> record{
      .expecting = "struct RichClipboardItem",
      .fields =
          {
              json::field("formats", &RichClipboardItem::formats,
                          [](const Node& n) { return json::read_seq<CapturedFormat>(n, read_captured_format); }),
              json::field("text", &RichClipboardItem::text, read_string, Presence::Optional),
              json::field("html", &RichClipboardItem::html, read_string, Presence::Optional),
              json::field("images", &RichClipboardItem::images, read_strings),
              json::field("structure", &RichClipboardItem::structure, read_clipboard_structure,
                          Presence::Optional),
          },
  };
  return record;
}

// The lambdas bind the element reader, since a field reader takes just a node. Through them one
// call on the top node descends into items, their formats and structure, and the assets.
const json::Record<RichClipboardContent>& content_record() {
  static const json::Record<RichClipboardContent> record{
      .expecting = "struct RichClipboardContent",
      .fields =
          {
              json::field("version", &RichClipboardContent::version, json::read_u32),
              json::field("platform", &RichClipboardContent::platform, read_string),
              json::field("items", &RichClipboardContent::items,
                          [](const Node& n) { return json::read_seq<RichClipboardItem>(n, read_rich_clipboard_item); }),
              json::field("assets", &RichClipboardContent::assets,
                          [](const Node& n) { return json::read_seq<ClipboardAsset>(n, read_clipboard_asset); }),
              json::field("textEdited", &RichClipboardContent::text_edited, json::read_bool),
          },
  };
  return record;
}

// The variant's one member, from the kept object members or the kept sequence.
Result<ClipboardStructure> read_variant(std::size_t tag, const Node& holder, bool from_sequence) {
  // The tag is an index into kStructureTags and settles both the member looked for and the name
  // used in errors.
  const std::string_view expecting = tag == 0 ? kTableMembers : kDrawingMembers;
  const std::string_view member_name = tag == 0 ? "tables" : "elements";
  std::optional<Node> member;
  if (from_sequence) {
    // Element 0 was the tag; exactly one element must follow it.
    const std::size_t kept = holder.size() - 1;
    // The subtraction above cannot wrap, because the caller refuses an empty array first. A tag
    // with one list gives 1 and passes; a lone tag gives 0 and a tag with two more elements gives
    // 2, and both are refused with that count.
    if (kept != 1) {
      return std::unexpected(holder.error_at_end(
          json::invalid_length(kept, json::elements_expectation(expecting, 1))));
    }
    member = holder.element(1);
  } else {
    for (std::size_t i = 0; i < holder.size(); ++i) {
      // Other members, the tag among them, are passed over without an error.
      if (holder.key(i) == member_name) {
        member = holder.member(i);
        break;
      }
    }
    if (!member) return std::unexpected(holder.error_at_end(json::missing_field(member_name)));
  }
  if (tag == 0) {
    auto tables = read_tables(*member);
    if (!tables) return std::unexpected(std::move(tables.error()));
    return ClipboardStructure{ClipboardStructure::Table{std::move(*tables)}};
  }
  auto elements = read_elements(*member);
  if (!elements) return std::unexpected(std::move(elements.error()));
  return ClipboardStructure{ClipboardStructure::Excalidraw{std::move(*elements)}};
}

// Errors here are raised on the tag's own node, so they point at the bad tag and not at the object
// or array holding it.
Result<std::size_t> read_tag(const Node& n) {
  if (!n.value().is_string()) {
    return std::unexpected(n.error(json::invalid_type(n.value(), "variant identifier")));
  }
  // The string check above must come first, as get_ref throws on a value of another type.
  const auto& word = n.value().get_ref<const std::string&>();
  for (std::size_t i = 0; i < kStructureTags.size(); ++i) {
    // The comparison is exact, so "Table" is an unknown variant.
    if (word == kStructureTags[i]) return i;
  }
  return std::unexpected(n.error(json::unknown_variant(word, kStructureTags)));
}

// An absent value is written as null and its key is kept, so the set of keys in the output does
// not vary with the data.
void write_optional_string(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    json::write_string(out, *v);
  } else {
    out += "null";
  }
}

// Puts the comma before the key, so that no caller has to know whether another member follows.
// Callers pass the result of appending the opening brace as the target, which places the brace
// ahead of the first key.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  json::write_string(out, key);
  out += ':';
}

// The element type selects the writer at compile time. For rows the function calls itself with
// strings as elements, so the rows {"a","b"} and {} come out as [["a","b"],[]].
template <class T>
void write_array(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<T, std::string>) {
      json::write_string(out, values[i]);
    } else if constexpr (std::is_same_v<T, Json>) {
      json::write_to(out, values[i]);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      write_array(out, values[i]);
    } else {
      // The call depends on T and is resolved at instantiation, which lets it reach the struct
      // overloads defined further down.
      write_to(out, values[i]);
    }
  }
  out += ']';
}

}  // namespace

// The index is unchecked, so the value must be one of the enumerators that the word table covers.
std::string_view to_string(FormatStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }
std::string_view to_string(AssetKind kind) { return kAssetKindWords[static_cast<std::size_t>(kind)]; }

// The position of the matched word becomes the enum value: "unavailable" is at 1, and to_string
// turns 1 back into the same word.
Result<FormatStatus> read_format_status(const Node& n) {
  auto index = json::read_unit_variant(n, kStatusWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<FormatStatus>(*index);
}

Result<AssetKind> read_asset_kind(const Node& n) {
  auto index = json::read_unit_variant(n, kAssetKindWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<AssetKind>(*index);
}

Result<CapturedFormat> read_captured_format(const Node& n) { return format_record().read(n); }
Result<ClipboardAsset> read_clipboard_asset(const Node& n) { return asset_record().read(n); }
Result<TableRows> read_table_rows(const Node& n) { return table_rows_record().read(n); }
Result<RichClipboardItem> read_rich_clipboard_item(const Node& n) { return item_record().read(n); }
Result<RichClipboardContent> read_rich_clipboard_content(const Node& n) {
  return content_record().read(n);
}

Result<std::optional<RichClipboardContent>> read_optional_rich_clipboard_content(const Node& n) {
  return json::read_optional(n, read_rich_clipboard_content);
}

// Accepts three shapes: null for no structure, an object such as {"kind":"table","tables":[]}, and
// the sequence ["table",[]]. Other values are a type error.
Result<std::optional<ClipboardStructure>> read_clipboard_structure(const Node& n) {
  if (n.is_null()) return std::optional<ClipboardStructure>{};
  if (n.is_object()) {
    // The tag may stand anywhere among the members.
    std::optional<Node> tag_node;
    for (std::size_t i = 0; i < n.size(); ++i) {
      if (n.key(i) == "kind") {
        tag_node = n.member(i);
        break;
      }
    }
    // The tag is demanded before any other member is examined, so {"tables":[]} fails on the
    // missing "kind".
    if (!tag_node) return std::unexpected(n.error_at_end(json::missing_field("kind")));
    auto tag = read_tag(*tag_node);
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto v = read_variant(*tag, n, false);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<ClipboardStructure>(std::move(*v));
  }
  if (n.is_array()) {
    // Without this check there would be no element 0 to read, and the count in read_variant would
    // wrap around.
    if (n.size() == 0) return std::unexpected(n.error_at_end(json::missing_field("kind")));
    auto tag = read_tag(n.element(0));
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto v = read_variant(*tag, n, true);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<ClipboardStructure>(std::move(*v));
  }
  return std::unexpected(
      n.error(json::invalid_type(n.value(), "internally tagged enum ClipboardStructure")));
}

// Produces, for example, {"type":"public.html","status":"captured","assetId":null}.
void write_to(std::string& out, const CapturedFormat& format) {
  write_key(out += '{', "type", true);
  json::write_string(out, format.type);
  write_key(out, "status");
  json::write_string(out, to_string(format.status));
  write_key(out, "assetId");
  write_optional_string(out, format.asset_id);
  out += '}';
}

void write_to(std::string& out, const ClipboardAsset& asset) {
  write_key(out += '{', "id", true);
  json::write_string(out, asset.id);
  write_key(out, "kind");
  json::write_string(out, to_string(asset.kind));
  write_key(out, "contentType");
  json::write_string(out, asset.content_type);
  write_key(out, "byteLength");
  // Written as a plain decimal integer, without quotes, rounding or exponent.
  out += std::to_string(asset.byte_length);
  out += '}';
}

void write_to(std::string& out, const TableRows& table) {
  write_key(out += '{', "rows", true);
  write_array(out, table.rows);
  out += '}';
}

// Writes the object form with the tag first, even if the value was read from a sequence.
void write_to(std::string& out, const ClipboardStructure& structure) {
  write_key(out += '{', "kind", true);
  if (const auto* table = std::get_if<ClipboardStructure::Table>(&structure.value)) {
    json::write_string(out, "table");
    write_key(out, "tables");
    write_array(out, table->tables);
  } else {
    // std::get throws if the variant holds anything but a drawing, so a third alternative would
    // need a branch before this one.
    const auto& drawing = std::get<ClipboardStructure::Excalidraw>(structure.value);
    json::write_string(out, "excalidraw");
    write_key(out, "elements");
    write_array(out, drawing.elements);
  }
  out += '}';
}

void write_to(std::string& out, const RichClipboardItem& item) {
  write_key(out += '{', "formats", true);
  write_array(out, item.formats);
  write_key(out, "text");
  write_optional_string(out, item.text);
  write_key(out, "html");
  write_optional_string(out, item.html);
  write_key(out, "images");
  write_array(out, item.images);
  write_key(out, "structure");
  if (item.structure) {
    write_to(out, *item.structure);
  } else {
    out += "null";
  }
  out += '}';
}

void write_to(std::string& out, const RichClipboardContent& content) {
  write_key(out += '{', "version", true);
  out += std::to_string(content.version);
  write_key(out, "platform");
  json::write_string(out, content.platform);
  write_key(out, "items");
  write_array(out, content.items);
  write_key(out, "assets");
  write_array(out, content.assets);
  write_key(out, "textEdited");
  out += content.text_edited ? "true" : "false";
  out += '}';
}

// One string is passed by reference through all the nested writers, so inner values need no
// temporary strings of their own.
std::string write_json(const RichClipboardContent& content) {
  std::string out;
  write_to(out, content);
  return out;
}

std::string write_json(const std::optional<ClipboardStructure>& structure) {
  // This is the text that read_clipboard_structure reads back as no structure.
  if (!structure) return "null";
  std::string out;
  write_to(out, *structure);
  return out;
}

}  // namespace tandrill::copy_detection::model
