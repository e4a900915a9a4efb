#pragma once

// Checks on what the store takes in. Every check is a pure function; a
// failure is StoreError::Invalid with a fixed message and status, so nothing
// of the refused input travels back in the error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/item_source/item_source.hpp"
#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/types.hpp"

namespace tandrill::validate {

using store::StoreResult;

// The most a copy's text may hold, in UTF-8 bytes (inclusive). The storing
// operations apply it with check_copy_text.
inline constexpr std::size_t kMaxCopyTextBytes = 524'288;

inline constexpr std::size_t kMaxCollectionNameUnits = 100;
inline constexpr std::size_t kMaxSourceAppTextUnits = 255;
inline constexpr std::size_t kMaxSourceAppIconUnits = 49'152;
inline constexpr std::size_t kMaxRichItems = 32;
inline constexpr std::size_t kMaxRichAssets = 128;
inline constexpr std::size_t kMaxRichFormats = 128;
inline constexpr std::uint64_t kMaxRichAssetBytes = 8'388'608;
inline constexpr std::uint64_t kMaxRichAssetsTotalBytes = 33'554'432;
inline constexpr std::uint64_t kMaxRichDerivedBytes = 524'288;

// An identifier that may travel inside a page cursor: 1 to 128 bytes, each an
// ASCII letter, a digit, "-", ".", ":" or "_".
bool is_cursor_id(std::string_view id);

// Copy, collection and device ids: exactly 21 bytes of letters, digits, "_", "-".
bool is_item_id(std::string_view id);
// Asset ids of rich content: 1 to 64 bytes of the same symbols.
bool is_asset_id(std::string_view id);

// The ECMAScript trim (the front end's own), as a view into `text`.
std::string_view js_trim(std::string_view text);

// The trimmed name, 1 to 100 UTF-16 units, or "Invalid collection name" (400).
StoreResult<std::string> check_collection_name(std::string_view name);

// The source application to store (id and name trimmed), or "Invalid source app" (400).
StoreResult<std::optional<model::SourceApp>> check_source_app(
    std::optional<model::SourceApp> app);

// Standard base64 symbols, then at most two "="; at least one symbol.
bool is_base64_body(std::string_view text);

// The item source to store, labels trimmed, or "Invalid item source" (400).
StoreResult<std::optional<item_source::ItemSource>> check_item_source(
    std::optional<item_source::ItemSource> source);

// "Invalid item subtype" (400) unless the sub type is allowed for the type.
StoreResult<void> check_item_subtype(std::optional<store::ItemType> content_type,
                                     std::optional<std::string_view> sub_type);

// "Text exceeds the UTF-8 byte limit" (413) above kMaxCopyTextBytes.
StoreResult<void> check_copy_text(std::string_view text);

// ---------------------------------------------------------------------------
// Rich content, read as a parsed JSON value.

enum class RichAssetKind : std::uint8_t { Native, Preview };

struct AssetMap {
  std::unordered_map<std::string, RichAssetKind> kinds;
  // Sum of the declared byte lengths of all assets.
  std::uint64_t total_bytes = 0;
};

// The first failure of the rules, in order: schema, items, assets, then each
// item with its formats, structure, images and derived size, then the
// format count over all items.
StoreResult<void> check_rich_content(const base::json::Value& content);
// `assets` is the list value; the whole list is checked before any item.
StoreResult<AssetMap> check_rich_assets(const base::json::Value& assets);
StoreResult<void> check_rich_format(const base::json::Value& format, const AssetMap& assets);
// "Invalid clipboard structure" (400) unless `tables` (when present) or else
// `elements` has the required shape.
StoreResult<void> check_rich_structure(const base::json::Value& structure);
// A string's byte length, the compact JSON length of any other value, 0 for
// none or null.
StoreResult<std::uint64_t> derived_size(const base::json::Value* value);

// A rich copy carries no image, and no file may reuse an asset id of the
// copy (a rich content asset, or the "asset:<id>" image reference).
StoreResult<void> check_rich_copy_conflict(const base::json::Value* rich_content,
                                           std::optional<std::string_view> image,
                                           const std::vector<model::ItemFile>* files);

}  // namespace tandrill::validate
