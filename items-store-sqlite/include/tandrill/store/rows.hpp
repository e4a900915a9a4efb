#pragma once

// Stored copy rows and how they become the front end's `Item`.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/item_source/item_source.hpp"
#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

class SqliteItemStore;

// The copy's collection as the front end sees it: "default" when it has none
// or when its collection was deleted; an id without a collection row is kept.
inline constexpr std::string_view kEffectiveCollectionSql =
    "CASE WHEN i.collection_id IS NULL OR EXISTS (SELECT 1 FROM collections c WHERE c.id = "
    "i.collection_id AND c.deleted_at IS NOT NULL) THEN 'default' ELSE i.collection_id END";

// Every query read with read_row selects exactly these columns of `items i`.
inline constexpr std::string_view kItemColumns =
    "i.id, i.source, i.text, i.image, i.files_json, i.content_type, i.sub_type, i.created_at, "
    "i.updated_at, i.rev, i.deleted_at, i.derivation_kind, i.source_item_id, i.source_language, "
    "i.target_language, i.source_app, i.item_source, i.code_language, i.rich_content, "
    "CASE WHEN i.collection_id IS NULL OR EXISTS (SELECT 1 FROM collections c WHERE c.id = "
    "i.collection_id AND c.deleted_at IS NOT NULL) THEN 'default' ELSE i.collection_id END, "
    "i.collection_id, i.contributor_email, i.asset_keys";

inline constexpr int kItemColumnCount = 23;

// One row of kItemColumns, as stored.
struct RawRow {
  std::string id;
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::optional<std::string> files_json;
  std::optional<std::string> content_type;
  std::optional<std::string> sub_type;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string rev;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<std::string> source_app;
  std::optional<std::string> item_source;
  std::optional<std::string> code_language;
  std::optional<std::string> rich_content;
  std::string effective_collection;
  std::optional<std::string> collection_id;
  std::optional<std::string> contributor_email;
  std::optional<std::string> asset_keys;

  friend bool operator==(const RawRow&, const RawRow&) = default;
};

// Tags by copy id, each list in byte order.
using TagsByItem = std::map<std::string, std::vector<std::string>>;

// The current row of `stmt`. Each column must hold its own storage type
// (the C API would convert silently): a NULL or a number where text is
// required, or anything but an integer in a time column, is Storage
// "invalid column type {found} at index {i} ({name}), expected {wanted}".
StoreResult<RawRow> read_row(const sql::Statement& stmt);

StoreResult<model::Item> to_item(RawRow row, std::vector<std::string> tags);

// Stored text in the full form, validated again: a record that reads but
// breaks the rules is Corrupt "Invalid item source".
StoreResult<std::optional<item_source::ItemSource>> item_source_of(
    const std::optional<std::string>& stored);

// The live copy with this id, or none. The id's form is not checked.
StoreResult<std::optional<RawRow>> find_live(sql::Connection& conn, std::string_view id);
// find_live, with "Invalid copy ID" (400, before any query) and "Copy not found" (404).
StoreResult<RawRow> live_row(sql::Connection& conn, std::string_view id);

StoreResult<std::vector<std::string>> sorted_tags(sql::Connection& conn, std::string_view id);
// One statement for all ids; none when `ids` is empty. Ids without tags get no entry.
StoreResult<TagsByItem> tags_for_items(sql::Connection& conn, std::span<const std::string> ids);

// The rows of one page with their tags, in row order. The first row that does
// not convert fails the whole list.
StoreResult<std::vector<model::Item>> rows_to_items(sql::Connection& conn,
                                                    std::vector<RawRow> rows);

// Runs `stmt` to its end, reading every row; the first unreadable row fails.
StoreResult<std::vector<RawRow>> collect_rows(sql::Statement& stmt);

// A fresh revision on the copy and nothing else; an unknown id changes nothing.
StoreResult<void> bump(sql::Connection& conn, const SqliteItemStore& store, std::string_view id,
                       std::int64_t now_ms);

}  // namespace tandrill::store
