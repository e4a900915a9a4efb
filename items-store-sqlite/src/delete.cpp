#include "tandrill/store/delete.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tandrill/store/filter_check.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/validate.hpp"
#include "tandrill/store/write_check.hpp"

namespace tandrill::store {

namespace {

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// "*" counts: a filter whose only criterion is that search selects every copy.
bool has_criterion(const model::ItemsFilter& f) {
  return non_empty(f.search) || !f.tags.empty() || !f.sources.empty() || !f.types.empty() ||
         (f.range && (non_empty(f.range->since) || non_empty(f.range->before))) ||
         (f.collection && !f.collection->is_null()) || (f.collections && !f.collections->empty());
}

StoreResult<bool> is_live(sql::Connection& conn, std::string_view id) {
  auto row = find_live(conn, id);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

// The live derived copies by source id, each list in the order the lookup
// "SELECT id FROM items WHERE source_item_id = ?1 AND deleted_at IS NULL"
// gives them. That lookup has no index to use and would scan the whole
// table once per deleted copy; this scan has the same shape (and so the same
// access path and order) but runs once.
StoreResult<std::unordered_map<std::string, std::vector<std::string>>> derived_by_source(
    sql::Connection& conn) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  auto stmt = sql::Statement::prepare(
      conn,
      "SELECT id, source_item_id FROM items WHERE source_item_id IS NOT NULL AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    out[stmt->column_text(1)].push_back(stmt->column_text(0));
  }
}

// The search table and the two triggers a tombstone and its tag unlinks
// fire, as their own statements, so a bulk delete can set the triggers
// aside, do their work itself and put them back as they were.
struct SearchSchema {
  std::string table;
  std::vector<std::pair<std::string, std::string>> triggers;  // name, statement
};

constexpr std::string_view kSetAsideTriggers[] = {"item_search_update", "item_search_tag_delete"};

// None when the file lacks any of them: the per-copy form then runs, which
// relies on whatever triggers there are.
StoreResult<std::optional<SearchSchema>> search_schema(sql::Connection& conn) {
  SearchSchema out;
  auto table = schema_statement(conn, "table", "item_search");
  if (!table) return std::unexpected(std::move(table.error()));
  if (!*table) return std::optional<SearchSchema>{};
  out.table = std::move(**table);
  for (std::string_view name : kSetAsideTriggers) {
    auto trigger = schema_statement(conn, "trigger", name);
    if (!trigger) return std::unexpected(std::move(trigger.error()));
    if (!*trigger) return std::optional<SearchSchema>{};
    out.triggers.emplace_back(std::string(name), std::move(**trigger));
  }
  return std::optional<SearchSchema>(std::move(out));
}

StoreResult<std::int64_t> count_of(sql::Connection& conn, std::string_view sql) {
  auto stmt = sql::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

// Which copies lose their search document in a bulk delete.
constexpr std::string_view kTombstonedSearchIds =
    "SELECT k.search_id FROM item_search_keys k JOIN temp.bulk_delete_plan p ON p.id = k.item_id "
    "WHERE p.tombstone";

// Removes the tombstoned copies' documents from the search index. Removing a
// document costs a pass over its text, so when most documents go, the few
// that stay are copied aside, the table is made again from its own statement
// and they go back under their row ids: the index then holds the same
// documents as after one removal per copy.
StoreResult<void> drop_documents(sql::Connection& conn, const SearchSchema& schema, std::size_t going) {
  auto live = count_of(conn, "SELECT count(*) FROM items WHERE deleted_at IS NULL");
  if (!live) return std::unexpected(std::move(live.error()));
  const auto gone = static_cast<std::int64_t>(going);
  if (gone <= *live - gone) {
    return conn.exec("DELETE FROM item_search WHERE rowid IN (" + std::string(kTombstonedSearchIds) + ")");
  }
  if (auto r = conn.exec("DROP TABLE IF EXISTS temp.bulk_delete_kept"); !r) return r;
  if (auto r = conn.exec("CREATE TEMP TABLE bulk_delete_kept AS SELECT rowid AS search_id, document "
                         "FROM item_search WHERE rowid NOT IN (" +
                         std::string(kTombstonedSearchIds) + ")");
      !r) {
    return r;
  }
  if (auto r = conn.exec("DROP TABLE item_search"); !r) return r;
  if (auto r = conn.exec(schema.table); !r) return r;
  if (auto r = conn.exec("INSERT INTO item_search (rowid, document) SELECT search_id, document "
                         "FROM temp.bulk_delete_kept ORDER BY search_id");
      !r) {
    return r;
  }
  return conn.exec("DROP TABLE temp.bulk_delete_kept");
}

// The per-copy form's changes in set form. Its order decides each copy's
// revision: every chosen copy in turn is tombstoned, then its live derived
// copies not yet tombstoned are unlinked, each change taking the clock's
// next revision. A derived copy that is unlinked and later chosen itself
// ends with its tombstone's revision and no source.
StoreResult<DeleteResult> bulk_delete(sql::Connection& conn, const RevClock& clock, const SearchSchema& schema,
                                      const std::vector<std::string>& victims, std::int64_t now) {
  {
    // The checks of the per-copy form, in its order, with one statement.
    auto find = sql::Statement::prepare(
        conn, "SELECT " + std::string(kItemColumns) + " FROM items i WHERE i.id = ?1 AND i.deleted_at IS NULL");
    if (!find) return std::unexpected(std::move(find.error()));
    std::unordered_set<std::string> writable;
    for (const auto& id : victims) {
      if (!validate::is_item_id(id)) return std::unexpected(StoreError::invalid(400, "Invalid copy ID"));
      find->reset();
      if (auto r = find->bind_text(1, id); !r) return std::unexpected(r.error());
      auto more = find->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(StoreError::invalid(404, "Copy not found"));
      auto row = read_row(*find);
      if (!row) return std::unexpected(std::move(row.error()));
      if (writable.contains(row->effective_collection)) continue;
      if (auto r = require_item_write(conn, row->effective_collection); !r) return std::unexpected(r.error());
      writable.insert(row->effective_collection);
    }
  }

  auto derived = derived_by_source(conn);
  if (!derived) return std::unexpected(std::move(derived.error()));
  struct Change {
    std::string_view id;
    bool tombstone;
  };
  std::vector<Change> changes;
  changes.reserve(victims.size());
  std::unordered_set<std::string_view> tombstoned;
  DeleteResult result;
  for (const auto& id : victims) {
    changes.push_back({id, true});
    tombstoned.insert(id);
    auto found = derived->find(id);
    if (found == derived->end()) continue;
    for (const auto& child : found->second) {
      if (tombstoned.contains(child)) continue;
      changes.push_back({child, false});
      result.touched.push_back(child);
    }
  }
  auto revs = clock.next_revs(conn, now, changes.size());
  if (!revs) return std::unexpected(std::move(revs.error()));
  struct Plan {
    std::string_view rev;
    bool tombstone = false;
    bool unlink = false;
  };
  std::unordered_map<std::string_view, Plan> plan;
  plan.reserve(changes.size());
  for (std::size_t k = 0; k < changes.size(); ++k) {
    Plan& p = plan[changes[k].id];
    p.rev = (*revs)[k];  // a later change of the same copy wins
    (changes[k].tombstone ? p.tombstone : p.unlink) = true;
  }

  if (auto r = conn.exec("DROP TABLE IF EXISTS temp.bulk_delete_plan"); !r) return std::unexpected(r.error());
  if (auto r = conn.exec("CREATE TEMP TABLE bulk_delete_plan (id TEXT PRIMARY KEY NOT NULL, rev TEXT NOT NULL, "
                         "tombstone INTEGER NOT NULL, unlink INTEGER NOT NULL)");
      !r) {
    return std::unexpected(r.error());
  }
  {
    auto insert = sql::Statement::prepare(
        conn, "INSERT INTO temp.bulk_delete_plan (id, rev, tombstone, unlink) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    for (const auto& [id, p] : plan) {
      insert->reset();
      StoreResult<void> r = insert->bind_text(1, id);
      if (r) r = insert->bind_text(2, p.rev);
      if (r) r = insert->bind_int64(3, p.tombstone ? 1 : 0);
      if (r) r = insert->bind_int64(4, p.unlink ? 1 : 0);
      if (r) r = insert->run();
      if (!r) return std::unexpected(r.error());
    }
  }

  for (const auto& [name, statement] : schema.triggers) {
    if (auto r = conn.exec("DROP TRIGGER \"" + name + "\""); !r) return std::unexpected(r.error());
  }
  if (auto r = drop_documents(conn, schema, victims.size()); !r) return std::unexpected(r.error());
  {
    auto tombstone = sql::Statement::prepare(
        conn,
        "UPDATE items SET deleted_at = ?1, rev = p.rev, text = NULL, image = NULL, files_json = NULL, "
        "content_type = NULL, sub_type = NULL, source_app = NULL, item_source = NULL, "
        "code_language = NULL, rich_content = NULL, asset_keys = NULL, "
        "source_item_id = CASE WHEN p.unlink THEN NULL ELSE items.source_item_id END "
        "FROM temp.bulk_delete_plan p WHERE p.id = items.id AND p.tombstone");
    if (!tombstone) return std::unexpected(std::move(tombstone.error()));
    if (auto r = tombstone->bind_int64(1, now); !r) return std::unexpected(r.error());
    if (auto r = tombstone->run(); !r) return std::unexpected(r.error());
  }
  if (auto r = conn.exec("UPDATE items SET source_item_id = NULL, rev = p.rev FROM temp.bulk_delete_plan p "
                         "WHERE p.id = items.id AND NOT p.tombstone");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = conn.exec("DELETE FROM item_tags WHERE item_id IN "
                         "(SELECT id FROM temp.bulk_delete_plan WHERE tombstone)");
      !r) {
    return std::unexpected(r.error());
  }
  for (const auto& [name, statement] : schema.triggers) {
    if (auto r = conn.exec(statement); !r) return std::unexpected(r.error());
  }
  if (auto r = conn.exec("DROP TABLE temp.bulk_delete_plan"); !r) return std::unexpected(r.error());

  std::erase_if(result.touched, [&](const std::string& id) { return tombstoned.contains(id); });
  result.deleted = victims;
  return result;
}

}  // namespace

StoreResult<std::optional<std::string>> schema_statement(sql::Connection& conn, std::string_view type,
                                                         std::string_view name) {
  auto stmt = sql::Statement::prepare(conn, "SELECT sql FROM sqlite_schema WHERE type = ?1 AND name = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  StoreResult<void> r = stmt->bind_text(1, type);
  if (r) r = stmt->bind_text(2, name);
  if (!r) return std::unexpected(r.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->column_text(0));
}

StoreResult<std::vector<std::string>> delete_victims(sql::Connection& conn,
                                                     const model::DeleteArgs& request) {
  std::vector<std::string> out;
  if (!request.item_ids.empty()) {
    std::unordered_set<std::string_view> seen;
    for (const auto& id : request.item_ids) {
      if (!seen.insert(id).second) continue;
      auto live = is_live(conn, id);
      if (!live) return std::unexpected(std::move(live.error()));
      if (*live) out.push_back(id);
    }
    return out;
  }
  if (non_empty(request.item_id)) {
    auto live = is_live(conn, *request.item_id);
    if (!live) return std::unexpected(std::move(live.error()));
    if (*live) out.push_back(*request.item_id);
    return out;
  }
  if (!request.filter || !has_criterion(*request.filter)) return out;
  auto p = filter_predicate(*request.filter);
  if (!p) return std::unexpected(std::move(p.error()));
  auto stmt = sql::Statement::prepare(conn, "SELECT i.id FROM items i WHERE " + p->joined());
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = bind_values(*stmt, p->values); !r) return std::unexpected(r.error());
  const std::unordered_set<std::string_view> excluded(request.excluded_item_ids.begin(),
                                                      request.excluded_item_ids.end());
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    std::string id = stmt->column_text(0);
    if (!excluded.contains(id)) out.push_back(std::move(id));
  }
}

StoreResult<void> check_selection(const std::optional<model::ItemsFilter>& filter,
                                  const std::vector<std::string>& excluded_item_ids) {
  if (filter) {
    if (auto r = validate::check_filter(*filter); !r) return std::unexpected(r.error());
  }
  if (excluded_item_ids.size() > kMaxExcludedIds) {
    return std::unexpected(StoreError::invalid(413, "Too many excluded copy IDs"));
  }
  return {};
}

StoreResult<DeleteResult> SqliteItemStore::delete_with_changes(const model::DeleteArgs& request) {
  if (auto r = check_selection(request.filter, request.excluded_item_ids); !r) {
    return std::unexpected(r.error());
  }
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto victims = delete_victims(conn_, request);
  if (!victims) return std::unexpected(std::move(victims.error()));
  if (victims->size() >= kBulkDeleteFrom) {
    auto schema = search_schema(conn_);
    if (!schema) return std::unexpected(std::move(schema.error()));
    if (*schema) {
      auto result = bulk_delete(conn_, rev_clock_, **schema, *victims, now);
      if (!result) return std::unexpected(std::move(result.error()));
      if (auto r = tx->commit(); !r) return std::unexpected(r.error());
      return result;
    }
  }

  // Every copy is checked before any changes. The write check reads only the
  // collection row, which nothing here changes, so one answer per collection
  // holds for the whole call.
  std::unordered_set<std::string> writable;
  for (const auto& id : *victims) {
    if (!validate::is_item_id(id)) return std::unexpected(StoreError::invalid(400, "Invalid copy ID"));
    auto row = find_live(conn_, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(StoreError::invalid(404, "Copy not found"));
    const std::string& collection = (*row)->effective_collection;
    if (writable.contains(collection)) continue;
    if (auto r = require_item_write(conn_, collection); !r) return std::unexpected(r.error());
    writable.insert(collection);
  }

  auto derived = derived_by_source(conn_);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto untag = sql::Statement::prepare(conn_, "DELETE FROM item_tags WHERE item_id = ?1");
  if (!untag) return std::unexpected(std::move(untag.error()));
  auto clear = sql::Statement::prepare(
      conn_,
      "UPDATE items SET deleted_at = ?1, rev = ?2, text = NULL, image = NULL, files_json = NULL, "
      "content_type = NULL, sub_type = NULL, source_app = NULL, item_source = NULL, "
      "code_language = NULL, rich_content = NULL, asset_keys = NULL WHERE id = ?3");
  if (!clear) return std::unexpected(std::move(clear.error()));
  auto unlink =
      sql::Statement::prepare(conn_, "UPDATE items SET source_item_id = NULL, rev = ?1 WHERE id = ?2");
  if (!unlink) return std::unexpected(std::move(unlink.error()));

  DeleteResult result;
  std::unordered_set<std::string_view> tombstoned;
  for (const auto& id : *victims) {
    auto rev = rev_clock_.next_rev(conn_, now);
    if (!rev) return std::unexpected(std::move(rev.error()));
    // The row is tombstoned before its tag links go. The end state is the
    // same either way, but the index triggers differ: unlinking a tag from a
    // live copy rebuilds its search document once per tag, while a
    // tombstone has no document left to rebuild.
    clear->reset();
    StoreResult<void> r = clear->bind_int64(1, now);
    if (r) r = clear->bind_text(2, *rev);
    if (r) r = clear->bind_text(3, id);
    if (r) r = clear->run();
    if (!r) return std::unexpected(r.error());
    untag->reset();
    if (auto u = untag->bind_text(1, id); !u) return std::unexpected(u.error());
    if (auto u = untag->run(); !u) return std::unexpected(u.error());
    tombstoned.insert(id);

    auto found = derived->find(id);
    if (found == derived->end()) continue;
    for (const auto& child : found->second) {
      // The lookup this replaces sees only live copies: one tombstoned by
      // this call, the deleted copy itself included, is not found.
      if (tombstoned.contains(child)) continue;
      auto child_rev = rev_clock_.next_rev(conn_, now);
      if (!child_rev) return std::unexpected(std::move(child_rev.error()));
      unlink->reset();
      StoreResult<void> u = unlink->bind_text(1, *child_rev);
      if (u) u = unlink->bind_text(2, child);
      if (u) u = unlink->run();
      if (!u) return std::unexpected(u.error());
      result.touched.push_back(child);
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());

  std::erase_if(result.touched, [&](const std::string& id) { return tombstoned.contains(id); });
  result.deleted = std::move(*victims);
  return result;
}

}  // namespace tandrill::store
