/*
 * Turns stored item rows into model items and looks up live items and their tags. Rows pass
 * through two stages: read_row() copies the columns into a RawRow, and to_item() parses the JSON
 * fields and joins in the tags. Single lookups go through live_row() and sorted_tags(), while
 * lists go from collect_rows() to rows_to_items(), which loads the tags of the whole batch in one
 * query. An item counts as live while its deleted_at is null. Failures travel back as error
 * values, and the first one ends the work without a partial result.
 */
#include "tandrill/store/rows.hpp"

#include <sqlite3.h>

#include <utility>

#include "column_reader.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::store {

namespace json = base::json;

namespace {

StoreError json_error(const json::Error& e) { return StoreError::json(e.to_string()); }

}  // namespace

StoreResult<RawRow> read_row(const sql::Statement& stmt) {
  // Columns are read by position, so a select with another column count is refused before values
  // can land in the wrong fields.
  if (stmt.column_count() != kItemColumnCount) {
    return std::unexpected(StoreError::storage("copy row has " +
                                               std::to_string(stmt.column_count()) +
                                               " columns, expected " +
                                               std::to_string(kItemColumnCount)));
  }
  // The reader moves one column on with each call, so the assignments below must keep the column
  // order of the select. Swapping two lines of the same type would compile and silently swap their
  // values.
  ColumnReader c(stmt);
  RawRow row;
  row.id = c.text();
  row.source = c.text();
  row.text = c.optional_text();
  row.image = c.optional_text();
  row.files_json = c.optional_text();
  row.content_type = c.optional_text();
  row.sub_type = c.optional_text();
  row.created_at = c.integer();
  row.updated_at = c.integer();
  row.rev = c.text();
  row.deleted_at = c.optional_integer();
  row.derivation_kind = c.optional_text();
  row.source_item_id = c.optional_text();
  row.source_language = c.optional_text();
  row.target_language = c.optional_text();
  row.source_app = c.optional_text();
  row.item_source = c.optional_text();
  row.code_language = c.optional_text();
  row.rich_content = c.optional_text();
  row.effective_collection = c.text();
  row.collection_id = c.optional_text();
  row.contributor_email = c.optional_text();
  row.asset_keys = c.optional_text();
  // Read errors are gathered in the reader and checked once here; until then the row may hold
  // values that must not be used.
  if (c.error()) return std::unexpected(std::move(*c.error()));
  return row;
}

StoreResult<std::optional<item_source::ItemSource>> item_source_of(
    const std::optional<std::string>& stored) {
  if (!stored) return std::optional<item_source::ItemSource>{};
  // There are two kinds of failure: text that does not read as an item source gives a JSON error,
  // while one that reads but breaks the validation rules is reported as corrupt data. A null
  // column is neither and gives an empty optional.
  auto read = item_source::item_source_from_json(*stored);
  if (!read) return std::unexpected(json_error(read.error()));
  auto valid = item_source::ItemSource::validate(std::move(*read));
  if (!valid) return std::unexpected(StoreError::corrupt(std::string(item_source::kInvalidItemSource)));
  return std::optional<item_source::ItemSource>(std::move(*valid));
}

// Takes the row by value so that its strings can be moved into the item. The steps that can fail
// come first and the plain moves last. Optional columns that are null leave the item's field at
// its default.
StoreResult<model::Item> to_item(RawRow row, std::vector<std::string> tags) {
  model::Item item;
  if (row.content_type) {
    auto type = ItemType::parse(*row.content_type);
    if (!type) return std::unexpected(StoreError::corrupt("unknown content type " + *row.content_type));
    item.content_type = *type;
  }
  if (row.files_json) {
    auto files = model::item_files_from_json(*row.files_json);
    if (!files) return std::unexpected(json_error(files.error()));
    item.files = std::move(*files);
  }
  if (row.source_app) {
    auto app = model::source_app_from_json(*row.source_app);
    if (!app) return std::unexpected(json_error(app.error()));
    item.source_app = std::move(*app);
  }
  auto source = item_source_of(row.item_source);
  if (!source) return std::unexpected(std::move(source.error()));
  item.item_source = std::move(*source);
  // The user is not read from the row; items built here carry the local user id.
  item.user_id = std::string(model::kLocalUserId);
  item.created_at = row.created_at;
  item.updated_at = row.updated_at;
  if (row.rich_content) {
    auto rich = json::parse(*row.rich_content);
    if (!rich) return std::unexpected(json_error(rich.error()));
    item.rich_content = std::move(*rich);
  }
  if (row.asset_keys) {
    auto keys = json::read_text(*row.asset_keys, model::read_asset_keys);
    if (!keys) return std::unexpected(json_error(keys.error()));
    item.asset_keys = std::move(*keys);
  }
  item.id = std::move(row.id);
  item.source = std::move(row.source);
  item.text = std::move(row.text);
  item.image = std::move(row.image);
  item.sub_type = std::move(row.sub_type);
  item.derivation_kind = std::move(row.derivation_kind);
  item.source_item_id = std::move(row.source_item_id);
  item.source_language = std::move(row.source_language);
  item.target_language = std::move(row.target_language);
  // The item gets the effective collection computed by the select, not the row's own
  // collection_id, which may be null.
  item.collection_id = std::move(row.effective_collection);
  item.contributor_email = std::move(row.contributor_email);
  item.tags = std::move(tags);
  return item;
}

// Expects a statement whose parameters are already bound, and steps it to the end. An error
// partway drops the rows read so far.
StoreResult<std::vector<RawRow>> collect_rows(sql::Statement& stmt) {
  std::vector<RawRow> rows;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return rows;
    auto row = read_row(stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Separates "no such live item", a success holding an empty optional, from a failed query. The id
// is the primary key, so a single step is enough.
StoreResult<std::optional<RawRow>> find_live(sql::Connection& conn, std::string_view id) {
  auto stmt = sql::Statement::prepare(
      conn, "SELECT " + std::string(kItemColumns) +
                " FROM items i WHERE i.id = ?1 AND i.deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return std::unexpected(r.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<RawRow>{};
  auto row = read_row(*stmt);
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<RawRow>(std::move(*row));
}

StoreResult<RawRow> live_row(sql::Connection& conn, std::string_view id) {
  // The id is checked before any query, so a malformed one gives 400. Below, an absent item and a
  // deleted one both give 404, and callers can't tell them apart.
  if (!validate::is_item_id(id)) return std::unexpected(StoreError::invalid(400, "Invalid copy ID"));
  auto row = find_live(conn, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(StoreError::invalid(404, "Copy not found"));
  return std::move(**row);
}

StoreResult<std::vector<std::string>> sorted_tags(sql::Connection& conn, std::string_view id) {
  auto stmt =
      sql::Statement::prepare(conn, "SELECT tag FROM item_tags WHERE item_id = ?1 ORDER BY tag");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return std::unexpected(r.error());
  std::vector<std::string> tags;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return tags;
    tags.push_back(stmt->column_text(0));
  }
}

// Items without tags get no entry in the result, so callers must look ids up with find() and treat
// a miss as an empty list.
StoreResult<TagsByItem> tags_for_items(sql::Connection& conn, std::span<const std::string> ids) {
  TagsByItem out;
  if (ids.empty()) return out;
  std::string sql = "SELECT item_id, tag FROM item_tags WHERE item_id IN (";
  // One placeholder per id, so three ids give "?, ?, ?". The ids are bound rather than spliced
  // into the SQL, and the batch has to stay within SQLite's limit on bound parameters.
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ") ORDER BY item_id, tag";
  auto stmt = sql::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite numbers parameters from 1, hence the shift from the loop index.
    if (auto r = stmt->bind_text(static_cast<int>(i) + 1, ids[i]); !r) {
      return std::unexpected(r.error());
    }
  }
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    // Rows arrive ordered by item and then tag, so appending leaves each list in the same order
    // that sorted_tags() gives.
    out[stmt->column_text(0)].push_back(stmt->column_text(1));
  }
}

StoreResult<std::vector<model::Item>> rows_to_items(sql::Connection& conn,
                                                    std::vector<RawRow> rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  // The ids are copied because the rows themselves are moved away below.
  for (const auto& row : rows) ids.push_back(row.id);
  auto tags = tags_for_items(conn, ids);
  if (!tags) return std::unexpected(std::move(tags.error()));
  std::vector<model::Item> items;
  items.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<std::string> own;
    // This must run before the row is moved, since it needs row.id. The tags are moved out of the
    // map, so each id is expected once; a second row with the same id would not find them again.
    if (auto it = tags->find(row.id); it != tags->end()) own = std::move(it->second);
    auto item = to_item(std::move(row), std::move(own));
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Gives the item a fresh revision without touching updated_at. The clock and the item are written
// by separate statements and no transaction is opened here, so a caller that needs both or neither
// must hold one. An id that matches no row is not an error, yet the clock still advances.
StoreResult<void> bump(sql::Connection& conn, const SqliteItemStore& store, std::string_view id,
                       std::int64_t now_ms) {
  auto rev = store.rev_clock().next_rev(conn, now_ms);
  if (!rev) return std::unexpected(std::move(rev.error()));
  auto stmt = sql::Statement::prepare(conn, "UPDATE items SET rev = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, *rev); !r) return std::unexpected(r.error());
  if (auto r = stmt->bind_text(2, id); !r) return std::unexpected(r.error());
  return stmt->run();
}

StoreResult<model::Item> SqliteItemStore::get_item(std::string_view id) {
  auto row = live_row(conn_, id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto tags = sorted_tags(conn_, id);
  if (!tags) return std::unexpected(std::move(tags.error()));
  return to_item(std::move(*row), std::move(*tags));
}

StoreResult<std::vector<std::string>> SqliteItemStore::item_tags(std::string_view id) {
  // The row itself is not used; the lookup makes a bad, absent or deleted id fail instead of
  // returning an empty tag list.
  auto row = live_row(conn_, id);
  if (!row) return std::unexpected(std::move(row.error()));
  return sorted_tags(conn_, id);
}

}  // namespace tandrill::store
