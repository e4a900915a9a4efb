/*
 * Checks incoming item data before it is stored: ids, names, source details, subtypes, text size
 * and the JSON of rich clipboard content. Failures come back as store errors, 400 for a wrong form
 * and 413 for something too large. Rich content is checked from the top down: its header and
 * counts, then the asset list, which yields a map of ids to kinds, then each item against that
 * map. Some checks also return a trimmed copy, and that result is the one to keep.
 */
#include "tandrill/store/validate.hpp"

#include <cmath>
#include <limits>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/text.hpp"

namespace tandrill::validate {

namespace {

using base::json::Value;
using store::StoreError;

namespace text = base::text;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kPngSignatureBase64 = "iVBORw0KGgo";
constexpr std::string_view kAssetReferencePrefix = "asset:";

// Returns the bare unexpected, which converts to a StoreResult of any value type, so each check
// can return it directly.
std::unexpected<StoreError> fail(std::uint16_t status, std::string_view message) {
  return std::unexpected(StoreError::invalid(status, std::string(message)));
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}


// Gives null for a missing key, but a real pointer for a key whose value is JSON null; several
// checks below depend on that difference. The pointer leads into the object and lasts only as long
// as the object is left unchanged.
const Value* member(const Value& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const Value* v, std::string_view word) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == word;
}

// The key must be present: an explicit null passes, a missing key does not.
bool is_null_or_string(const Value* v) { return v != nullptr && (v->is_null() || v->is_string()); }

// Accepts 1 and 1.0 alike, whichever way the number was parsed; the string "1" and true are
// refused.
bool is_number_one(const Value* v) {
  if (v == nullptr) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 1;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  if (v->is_number_float()) return v->get<double>() == 1.0;
  return false;
}

// A whole, finite, non-negative number as u64, a value beyond the range
// counting as the largest; none when the number is not acceptable.
std::optional<std::uint64_t> byte_length_of(const Value* v) {
  if (v == nullptr) return std::nullopt;
  // Unsigned is tried first, so a value above the signed maximum is not read through int64.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const std::int64_t i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // -0.0 < 0 is false, so negative zero passes as 0.
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    // The largest u64 has no exact double, so the test is against 2^64 itself. Converting a double
    // of that size or more to u64 is undefined, hence the return before the cast.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (d >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// Rows may be empty or differ in length: [["a","b"],["c"]] passes, while one number among the
// cells fails the table.
bool is_table(const Value& table) {
  if (!table.is_object()) return false;
  const Value* rows = member(table, "rows");
  if (rows == nullptr || !rows->is_array()) return false;
  for (const Value& row : *rows) {
    if (!row.is_array()) return false;
    for (const Value& cell : row) {
      if (!cell.is_string()) return false;
    }
  }
  return true;
}

bool is_rich_subtype(std::string_view s) {
  static constexpr std::string_view kWords[] = {"rtf",        "html",         "image",
                                                "figma",      "tsv-table",    "plain-text",
                                                "excalidraw", "office-word",  "office-excel"};
  for (std::string_view w : kWords) {
    if (w == s) return true;
  }
  return false;
}

// Checks one item against the asset map and adds to two totals that run over all items of the
// content. The map must be complete before the first call.
StoreResult<void> check_rich_item(const Value& item, const AssetMap& assets,
                                  std::uint64_t& derived_total, std::size_t& format_count) {
  // A value that is not an object leaves both pointers null, and the test below then stops before
  // it looks up text or html.
  const Value* formats = item.is_object() ? member(item, "formats") : nullptr;
  const Value* images = item.is_object() ? member(item, "images") : nullptr;
  if (formats == nullptr || !formats->is_array() || images == nullptr || !images->is_array() ||
      !is_null_or_string(member(item, "text")) || !is_null_or_string(member(item, "html"))) {
    return fail(400, "Invalid clipboard item");
  }
  for (const Value& format : *formats) {
    if (auto r = check_rich_format(format, assets); !r) return r;
  }
  // Like text and html, structure must be present, and null is how an item says it has none.
  const Value* structure = member(item, "structure");
  if (structure == nullptr) return fail(400, "Invalid clipboard structure");
  if (!structure->is_null()) {
    if (auto r = check_rich_structure(*structure); !r) return r;
  }
  for (const Value& image : *images) {
    // An image that is not a string is treated like an unknown id. A native asset is refused too,
    // since images may point only at previews.
    const auto it = image.is_string() ? assets.kinds.find(image.get_ref<const std::string&>())
                                      : assets.kinds.end();
    if (it == assets.kinds.end() || it->second != RichAssetKind::Preview) {
      return fail(400, "Image references a missing preview asset");
    }
  }
  for (const char* name : {"text", "html", "structure"}) {
    auto size = derived_size(member(item, name));
    if (!size) return std::unexpected(std::move(size.error()));
    // The limit is tested after each addition, so the total is refused as soon as it passes the
    // limit, even when no single part is too large.
    derived_total += *size;
    if (derived_total > kMaxRichDerivedBytes) {
      return fail(413, "Derived clipboard content exceeds the size limit");
    }
  }
  // Only counted here; check_rich_content compares the sum with its limit after the last item.
  format_count += formats->size();
  return {};
}

}  // namespace

// One to 128 characters, ASCII letters, digits and four punctuation marks, so characters and bytes
// are the same count.
bool is_cursor_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_item_id(std::string_view id) { return base::ids::is_id(id); }

// Looser than is_item_id in length: any 1 to 64 characters from the id alphabet will do.
bool is_asset_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!base::ids::is_id_symbol(c)) return false;
  }
  return true;
}

std::string_view js_trim(std::string_view s) { return text::js_trim(s); }

// Trims before measuring, so outer spaces do not count against the limit. Length is in UTF-16
// units, where a character outside the basic plane, such as most emoji, counts as two.
StoreResult<std::string> check_collection_name(std::string_view name) {
  const std::string_view trimmed = js_trim(name);
  if (trimmed.empty() || text::utf16_length(trimmed) > kMaxCollectionNameUnits) {
    return fail(400, "Invalid collection name");
  }
  return std::string(trimmed);
}

bool is_base64_body(std::string_view s) { return base::base64::is_symbols_with_padding(s); }

// None passes as none. The texts must have something left after trimming, yet their length is
// measured before it, so outer spaces do count here, unlike in check_collection_name.
StoreResult<std::optional<model::SourceApp>> check_source_app(
    std::optional<model::SourceApp> app) {
  if (!app) return std::optional<model::SourceApp>{};
  for (const std::string* field : {&app->id, &app->name}) {
    if (js_trim(*field).empty() || text::utf16_length(*field) > kMaxSourceAppTextUnits ||
        text::has_control_or_line_separator(*field)) {
      return fail(400, "Invalid source app");
    }
  }
  if (app->icon_png) {
    const std::string_view icon = *app->icon_png;
    if (!icon.starts_with(kPngDataUrlPrefix) ||
        text::utf16_length(icon) > kMaxSourceAppIconUnits) {
      return fail(400, "Invalid source app");
    }
    const std::string_view body = icon.substr(kPngDataUrlPrefix.size());
    // Compares the encoded text with the encoded start of a PNG and checks the alphabet and
    // padding; the image itself is not decoded.
    if (!body.starts_with(kPngSignatureBase64) || !is_base64_body(body)) {
      return fail(400, "Invalid source app");
    }
  }
  // js_trim gives a view into the same field, so a new string is built from it before the field is
  // overwritten.
  app->id = std::string(js_trim(app->id));
  app->name = std::string(js_trim(app->name));
  return app;
}

StoreResult<std::optional<item_source::ItemSource>> check_item_source(
    std::optional<item_source::ItemSource> source) {
  if (!source) return std::optional<item_source::ItemSource>{};
  auto checked = item_source::ItemSource::validate(std::move(*source));
  // The validator's own error is dropped for one fixed message, so callers see the same 400 for
  // each kind of bad source.
  if (!checked) return fail(400, "Invalid item source");
  return std::optional<item_source::ItemSource>(std::move(*checked));
}

// No subtype is fine with or without a content type, but a subtype without a content type is
// refused. A given one must first have the right shape and then suit its type: "c++" passes for
// code, "+c" fails on its first character, and "markdown" passes for text but not for a link.
StoreResult<void> check_item_subtype(std::optional<store::ItemType> content_type,
                                     std::optional<std::string_view> sub_type) {
  if (!sub_type) return {};
  const std::string_view s = *sub_type;
  bool ok = !s.empty() && s.size() <= 64 && is_ascii_alnum(s[0]);
  // Starts at 1 because the first character was checked above under a stricter rule, and stops at
  // the first bad character.
  for (std::size_t i = 1; ok && i < s.size(); ++i) {
    const char c = s[i];
    ok = is_ascii_alnum(c) || c == '#' || c == '+' || c == '-' || c == '.' || c == '_';
  }
  if (ok && content_type) {
    switch (*content_type) {
      case store::ItemType::Text:
        ok = s == "markdown" || s == "math";
        break;
      case store::ItemType::Code:
        // Code takes any word of the right shape; there is no fixed list. The switch has no
        // default, so a type without a case would likewise be held to the shape alone.
        break;
      case store::ItemType::Image:
        ok = s == "screenshot";
        break;
      case store::ItemType::Link:
      case store::ItemType::Files:
        ok = false;
        break;
      case store::ItemType::RichContent:
        ok = is_rich_subtype(s);
        break;
    }
  } else {
    ok = false;
  }
  if (!ok) return fail(400, "Invalid item subtype");
  return {};
}

// Counts UTF-8 bytes, not UTF-16 units as the name checks do. Text of exactly the limit passes.
StoreResult<void> check_copy_text(std::string_view s) {
  if (s.size() > kMaxCopyTextBytes) return fail(413, "Text exceeds the UTF-8 byte limit");
  return {};
}

// The count limits on items and assets are tested before either list is walked, so an oversized
// list is refused without looking at its entries.
StoreResult<void> check_rich_content(const Value& content) {
  if (!content.is_object()) return fail(400, "Invalid rich content");
  const Value* platform = member(content, "platform");
  const Value* text_edited = member(content, "textEdited");
  if (!is_number_one(member(content, "version")) ||
      !(is_string_equal(platform, "ios") || is_string_equal(platform, "portable") ||
        is_string_equal(platform, "macos")) ||
      text_edited == nullptr || !text_edited->is_boolean()) {
    return fail(400, "Unsupported rich content schema");
  }
  const Value* items = member(content, "items");
  if (items == nullptr || !items->is_array() || items->empty()) {
    return fail(400, "Rich content must contain at least one item");
  }
  if (items->size() > kMaxRichItems) return fail(413, "Too many clipboard items");
  const Value* assets = member(content, "assets");
  if (assets == nullptr || !assets->is_array()) return fail(400, "Invalid asset list");
  if (assets->size() > kMaxRichAssets) return fail(413, "Too many clipboard assets");

  // Assets come before items, because formats and images refer to them by id and their kind has to
  // be known by then.
  auto map = check_rich_assets(*assets);
  if (!map) return std::unexpected(std::move(map.error()));
  if (map->total_bytes > kMaxRichAssetsTotalBytes) {
    return fail(413, "Clipboard assets exceed the total size limit");
  }

  // Both totals cover the whole content: many items that are small on their own can still exceed
  // the limits together.
  std::uint64_t derived_total = 0;
  std::size_t format_count = 0;
  for (const Value& item : *items) {
    if (auto r = check_rich_item(item, *map, derived_total, format_count); !r) return r;
  }
  if (format_count > kMaxRichFormats) return fail(413, "Too many clipboard formats");
  return {};
}

// Builds the id-to-kind map the item checks look things up in, and sums the declared byte lengths.
// The sizes are what the JSON states; no asset data is read here.
StoreResult<AssetMap> check_rich_assets(const Value& assets) {
  if (!assets.is_array()) return fail(400, "Invalid asset list");
  AssetMap map;
  for (const Value& asset : assets) {
    const Value* id = asset.is_object() ? member(asset, "id") : nullptr;
    // The order matters: the id is known to be a string before it is read as one, and an id
    // already in the map is refused, so an id stands for one kind only.
    if (id == nullptr || !id->is_string() || !is_asset_id(id->get_ref<const std::string&>()) ||
        map.kinds.contains(id->get_ref<const std::string&>())) {
      return fail(400, "Invalid or duplicate asset ID");
    }
    const Value* kind = member(asset, "kind");
    RichAssetKind k;
    if (is_string_equal(kind, "native")) {
      k = RichAssetKind::Native;
    } else if (is_string_equal(kind, "preview")) {
      k = RichAssetKind::Preview;
    } else {
      return fail(400, "Invalid clipboard asset");
    }
    const std::string_view wanted =
        k == RichAssetKind::Native ? "application/octet-stream" : "image/png";
    const auto bytes = byte_length_of(member(asset, "byteLength"));
    if (!is_string_equal(member(asset, "contentType"), wanted) || !bytes) {
      return fail(400, "Invalid clipboard asset");
    }
    // Tested before the sum, so a length capped at the u64 maximum is compared with the limit
    // first and no addend is larger than that limit.
    if (*bytes > kMaxRichAssetBytes) return fail(413, "Clipboard asset exceeds the size limit");
    map.kinds.emplace(id->get<std::string>(), k);
    map.total_bytes += *bytes;
  }
  return map;
}

// A captured format must name a native asset; a preview id fails like an unknown one. The other
// two statuses must carry assetId as an explicit null: leaving the key out is refused as well.
StoreResult<void> check_rich_format(const Value& format, const AssetMap& assets) {
  const Value* type = format.is_object() ? member(format, "type") : nullptr;
  const Value* status = format.is_object() ? member(format, "status") : nullptr;
  const bool captured = is_string_equal(status, "captured");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>().empty() ||
      !(captured || is_string_equal(status, "too_large") ||
        is_string_equal(status, "unavailable"))) {
    return fail(400, "Invalid captured format");
  }
  const Value* asset_id = member(format, "assetId");
  if (captured) {
    const auto it = asset_id != nullptr && asset_id->is_string()
                        ? assets.kinds.find(asset_id->get_ref<const std::string&>())
                        : assets.kinds.end();
    if (it == assets.kinds.end() || it->second != RichAssetKind::Native) {
      return fail(400, "Captured format references a missing native asset");
    }
    return {};
  }
  if (asset_id == nullptr || !asset_id->is_null()) {
    return fail(400, "Unavailable formats cannot reference assets");
  }
  return {};
}

StoreResult<void> check_rich_structure(const Value& structure) {
  bool ok = false;
  if (structure.is_object()) {
    // Tables take precedence: once that key is present, elements is not looked at, even if the
    // tables turn out to be invalid. An empty array passes in both cases, and an object with
    // neither key fails.
    if (const Value* tables = member(structure, "tables")) {
      ok = tables->is_array();
      for (std::size_t i = 0; ok && i < tables->size(); ++i) ok = is_table((*tables)[i]);
    } else if (const Value* elements = member(structure, "elements")) {
      ok = elements->is_array();
      for (std::size_t i = 0; ok && i < elements->size(); ++i) ok = (*elements)[i].is_object();
    }
  }
  if (!ok) return fail(400, "Invalid clipboard structure");
  return {};
}

// Bytes an item's derived part counts for. A string counts its own UTF-8 bytes, without quotes or
// escapes; other values count the length of their written JSON; null and missing count 0.
StoreResult<std::uint64_t> derived_size(const Value* value) {
  if (value == nullptr || value->is_null()) return 0;
  if (value->is_string()) return value->get_ref<const std::string&>().size();
  // The codec's writer cannot fail, so StoreError::Json never comes from here.
  return base::json::write(*value).size();
}

// Refuses a copy that has both rich content and an image, and files that reuse an asset id the
// rich content or the image already holds. A null files pointer ends the check early.
StoreResult<void> check_rich_copy_conflict(const Value* rich_content,
                                           std::optional<std::string_view> image,
                                           const std::vector<model::ItemFile>* files) {
  if (rich_content != nullptr && image) return fail(400, "A rich copy cannot also carry an image");
  if (files == nullptr) return {};
  // Holds views into rich_content and image, so no ids are copied; both outlive the vector.
  std::vector<std::string_view> in_use;
  if (rich_content != nullptr && rich_content->is_object()) {
    if (const Value* assets = member(*rich_content, "assets"); assets && assets->is_array()) {
      // Entries of the wrong form are passed over, not refused: this function only looks for
      // shared ids, and check_rich_assets judges the form.
      for (const Value& asset : *assets) {
        const Value* id = asset.is_object() ? member(asset, "id") : nullptr;
        if (id != nullptr && id->is_string()) in_use.push_back(id->get_ref<const std::string&>());
      }
    }
  }
  // Only an image that refers to an asset counts: "asset:abc" adds abc, while image text without
  // that prefix, or with an invalid id after it, adds nothing.
  if (image && image->starts_with(kAssetReferencePrefix) &&
      is_asset_id(image->substr(kAssetReferencePrefix.size()))) {
    in_use.push_back(image->substr(kAssetReferencePrefix.size()));
  }
  for (const model::ItemFile& file : *files) {
    for (std::string_view id : in_use) {
      if (file.asset_id == id) return fail(400, "Invalid files");
    }
  }
  return {};
}

}  // namespace tandrill::validate
