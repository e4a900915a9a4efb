#pragma once

// The records in which the store hands copies to the front end (`Item`,
// `ItemsPage`) and the two small records that travel inside a copy both ways
// (`ItemFile`, `SourceApp`), with their JSON forms. The stored `files_json`
// and `source_app` columns hold exactly what these writers produce.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/item_source/item_source.hpp"
#include "tandrill/store/model_json.hpp"
#include "tandrill/store/types.hpp"

namespace tandrill::model {

using item_source::ItemSource;
using store::ItemType;

inline constexpr std::string_view kLocalUserId = "local";
inline constexpr std::string_view kDefaultCollectionId = "default";

struct ItemFile {
  std::string name;
  std::optional<std::string> mime_type;
  std::uint64_t byte_length = 0;
  std::string asset_id;

  friend bool operator==(const ItemFile&, const ItemFile&) = default;
};

struct SourceApp {
  std::string id;
  std::string name;
  std::optional<std::string> icon_png;  // "data:image/png;base64,..." when present

  friend bool operator==(const SourceApp&, const SourceApp&) = default;
};

// One copy as the front end sees it. Written only.
struct Item {
  std::string id;
  std::string user_id = std::string(kLocalUserId);
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::int64_t created_at = 0;  // Unix milliseconds; written as ISO text
  std::int64_t updated_at = 0;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<ItemType> content_type;
  std::optional<std::string> sub_type;
  std::optional<SourceApp> source_app;
  std::optional<ItemSource> item_source;
  std::optional<std::vector<ItemFile>> files;
  std::optional<json::Value> rich_content;
  std::optional<AssetKeys> asset_keys;  // the only member left out when none
  std::string collection_id = std::string(kDefaultCollectionId);
  std::optional<std::string> contributor_email;
  std::vector<std::string> tags;

  friend bool operator==(const Item&, const Item&) = default;
};

// One page of the history list. Written only.
struct ItemsPage {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;
  std::optional<std::int64_t> total_count;
  std::optional<std::int64_t> pages_count;

  friend bool operator==(const ItemsPage&, const ItemsPage&) = default;
};

// ---------------------------------------------------------------------------
// Writers: compact JSON, members in declaration order.

void write_item(std::string& out, const Item& item);
std::string item_reply(const Item& item);
std::string items_page_reply(const ItemsPage& page);

void write_item_file(std::string& out, const ItemFile& file);
void write_item_files(std::string& out, std::span<const ItemFile> files);
void write_source_app(std::string& out, const SourceApp& app);
// The text stored in `files_json` and `source_app`.
std::string item_files_to_json(std::span<const ItemFile> files);
std::string source_app_to_json(const SourceApp& app);

// ---------------------------------------------------------------------------
// Readers. Objects or arrays of exactly all members; unknown names skipped.

json::Result<ItemFile> read_item_file(const json::Node& n);
json::Result<SourceApp> read_source_app(const json::Node& n);

// Stored column text: one value, then only JSON white space. Errors carry
// the position; callers turn them into StoreError::Json.
json::Result<std::vector<ItemFile>> item_files_from_json(std::string_view text);
json::Result<SourceApp> source_app_from_json(std::string_view text);

json::Result<std::vector<ItemFile>> item_files_from_value(const json::Node& n);
json::Result<std::vector<ItemFile>> item_files_from_value(const json::Value& value);
// null gives none.
json::Result<std::optional<std::vector<ItemFile>>> optional_item_files_from_value(
    const json::Node& n);
json::Result<std::optional<std::vector<ItemFile>>> optional_item_files_from_value(
    const json::Value& value);
json::Result<std::optional<SourceApp>> optional_source_app_from_value(const json::Node& n);
json::Result<std::optional<SourceApp>> optional_source_app_from_value(const json::Value& value);

// A content type word as a string, or as an object {"word": null}.
json::Result<ItemType> item_type_from_value(const json::Node& n);
json::Result<ItemType> item_type_from_value(const json::Value& value);

}  // namespace tandrill::model
