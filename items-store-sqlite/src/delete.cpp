#include "tandrill/store/delete.hpp"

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

}  // namespace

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
