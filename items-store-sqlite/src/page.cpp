/*
 * Turns an items filter into SQL conditions with bound values, then uses them to list pages of
 * copies, count them and count arrivals a filter hides. Filters taken by the public queries are
 * checked first, and filter_predicate then builds the conditions for a statement that names the
 * items table i. Conditions and values grow together, so values must be bound in the order their
 * placeholders appear in the text. The store also caches the earliest creation time, which stays
 * usable only while write_mark shows that neither this connection nor another has written since.
 */
#include "tandrill/store/page.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "tandrill/base/text.hpp"
#include "tandrill/store/cursor.hpp"
#include "tandrill/store/filter_check.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/time.hpp"
#include "tandrill/store/types.hpp"

namespace tandrill::store {

namespace json = base::json;

namespace {

StoreError bad(std::string message) { return StoreError::invalid(400, std::move(message)); }

// Saturates instead of wrapping: 2^63 has no signed form and becomes 2^63 - 1, so a huge count or
// mark never turns negative.
std::int64_t capped_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

std::uint64_t count_of(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Runs a single-count statement built from fixed text and bound values.
StoreResult<std::int64_t> scalar(sql::Connection& conn, const std::string& sql,
                                 const std::vector<std::vector<SqlValue>*>& value_lists) {
  auto stmt = sql::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // SQLite numbers parameters from 1, and the index carries over from one list to the next. Lists
  // of two and three values take parameters 1 to 2 and 3 to 5, so their order must follow the
  // placeholders in the text.
  int next = 1;
  for (const auto* values : value_lists) {
    auto r = bind_values(*stmt, *values, next);
    if (!r) return std::unexpected(std::move(r.error()));
    next = *r;
  }
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  // COUNT(*) gives a row even when nothing matches, but a plain lookup such as the one in
  // arrival_mark may not. A missing row is an error here, not a zero.
  if (!*more) return std::unexpected(StoreError::storage("query returned no rows"));
  return stmt->column_int64(0);
}

}  // namespace

// The parentheses keep an OR inside one condition from mixing with the ANDs that joined adds. The
// values must be given in the order of the question marks in the same text.
void Predicate::push(std::string_view sql, std::vector<SqlValue> add) {
  conditions.push_back("(" + std::string(sql) + ")");
  for (auto& v : add) values.push_back(std::move(v));
}

std::string Predicate::joined() const {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out += " AND ";
    out += conditions[i];
  }
  return out;
}

// Returns the first free index, so the caller can bind further parameters after the list: three
// values starting at 1 return 4.
StoreResult<int> bind_values(sql::Statement& stmt, const std::vector<SqlValue>& values, int first) {
  int index = first;
  for (const auto& v : values) {
    auto r = std::holds_alternative<std::int64_t>(v)
                 ? stmt.bind_int64(index, std::get<std::int64_t>(v))
                 : stmt.bind_text(index, std::get<std::string>(v));
    if (!r) return std::unexpected(std::move(r.error()));
    ++index;
  }
  return index;
}

// Collects the ids from the single collection first, then from the list, keeping order and
// duplicates. A null single collection counts as absent, while a scope that isn't an object with a
// string id fails. An empty result means the filter isn't scoped at all.
StoreResult<std::vector<std::string>> filter_collections(const model::ItemsFilter& filter) {
  std::vector<std::string> ids;
  auto take = [&ids](const json::Value& scope) {
    if (!scope.is_object()) return false;
    auto it = scope.find("id");
    if (it == scope.end() || !it->is_string()) return false;
    ids.push_back(it->get<std::string>());
    return true;
  };
  if (filter.collection && !filter.collection->is_null() && !take(*filter.collection)) {
    return std::unexpected(bad("Invalid collection"));
  }
  if (filter.collections) {
    for (const auto& scope : *filter.collections) {
      if (!take(scope)) return std::unexpected(bad("Invalid collection"));
    }
  }
  return ids;
}

StoreResult<Predicate> filter_predicate(const model::ItemsFilter& filter) {
  Predicate p;
  p.push("i.deleted_at IS NULL", {});
  // An empty search or a lone "*" adds no condition. instr matches the text literally and by case,
  // so % and _ are no wildcards here. The same text is bound twice, once for the copy's text and
  // once for its tags.
  if (non_empty(filter.search) && *filter.search != "*") {
    p.push(
        "instr(i.text, ?) > 0 OR EXISTS (SELECT 1 FROM item_tags t WHERE t.item_id = i.id AND "
        "instr(t.tag, ?) > 0)",
        {*filter.search, *filter.search});
  }
  // Each tag adds its own condition, so a copy must carry all of them, whereas sources, types and
  // collections are alternatives within one condition.
  for (const auto& tag : filter.tags) {
    p.push("EXISTS (SELECT 1 FROM item_tags t WHERE t.item_id = i.id AND t.tag = ?)", {tag});
  }
  if (!filter.sources.empty()) {
    std::string sql;
    std::vector<SqlValue> values;
    for (const auto& source : filter.sources) {
      if (!sql.empty()) sql += " OR ";
      sql += source.kind == "app" ? "json_extract(i.source_app, '$.id') = ?" : "i.source = ?";
      values.emplace_back(source.id);
    }
    p.push(sql, std::move(values));
  }
  if (!filter.types.empty()) {
    std::string sql = "i.content_type IN (";
    std::vector<SqlValue> values;
    for (const auto& word : filter.types) {
      auto type = ItemType::parse(word);
      if (!type) return std::unexpected(bad("Invalid type"));
      sql += values.empty() ? "?" : ", ?";
      // Binds the parsed type's own word, not the caller's spelling. The empty list decides the
      // comma, so two types give IN (?, ?).
      values.emplace_back(std::string(type->word()));
    }
    sql += ")";
    p.push(sql, std::move(values));
  }
  if (filter.range && non_empty(filter.range->since)) {
    auto ms = time::parse_iso(*filter.range->since);
    if (!ms) return std::unexpected(bad("Invalid since"));
    // Both ends of the range are inclusive: a copy created exactly at since or exactly at before
    // still matches.
    p.push("i.created_at >= ?", {*ms});
  }
  if (filter.range && non_empty(filter.range->before)) {
    auto ms = time::parse_iso(*filter.range->before);
    if (!ms) return std::unexpected(bad("Invalid before"));
    p.push("i.created_at <= ?", {*ms});
  }
  auto ids = filter_collections(filter);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (!ids->empty()) {
    std::string sql = "(";
    std::vector<SqlValue> values;
    for (auto& id : *ids) {
      if (!values.empty()) sql += " OR ";
      sql += std::string(kEffectiveCollectionSql) + " = ?";
      values.emplace_back(std::move(id));
    }
    sql += ")";
    p.push(sql, std::move(values));
  }
  return p;
}

StoreResult<std::uint64_t> count_matching(sql::Connection& conn, const model::ItemsFilter& filter) {
  auto p = filter_predicate(filter);
  if (!p) return std::unexpected(std::move(p.error()));
  // A copy's effective collection is its own collection id unless it is
  // "default", so scoped to named collections only, the copies are among
  // those whose column holds one of them. The redundant condition lets the
  // count walk the collection index instead of every live copy's row, which
  // the collection tabs ask for once per collection after every change.
  auto ids = filter_collections(filter);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Once the default collection is in the list, the column alone no longer decides membership, and
  // the extra condition could drop copies that belong there.
  if (!ids->empty() && std::ranges::find(*ids, model::kDefaultCollectionId) == ids->end()) {
    std::string sql = "i.collection_id IN (";
    std::vector<SqlValue> values;
    for (auto& id : *ids) {
      sql += values.empty() ? "?" : ", ?";
      values.emplace_back(std::move(id));
    }
    sql += ")";
    p->push(sql, std::move(values));
  }
  auto n = scalar(conn, "SELECT COUNT(*) FROM items i WHERE " + p->joined(), {&p->values});
  if (!n) return std::unexpected(std::move(n.error()));
  return count_of(*n);
}

// The reverse of filter_collections: a filter that keeps the collection scope and nothing else. No
// ids give an unscoped filter, which matches every live copy.
model::ItemsFilter scope_filter(const std::vector<std::string>& ids) {
  model::ItemsFilter scope;
  if (!ids.empty()) {
    std::vector<json::Value> list;
    for (const auto& id : ids) list.push_back(json::Value{{"id", id}});
    scope.collections = std::move(list);
  }
  return scope;
}

// Ranked mode needs both the request's flag and a search that says something: blank text, or "*"
// with spaces around it, stays plain.
PageMode page_mode(const model::ItemsFilter& filter, const model::PageRequest& request) {
  if (!request.ranked_search || !non_empty(filter.search)) return PageMode::Plain;
  auto trimmed = base::text::unicode_trim(*filter.search);
  return trimmed.empty() || trimmed == "*" ? PageMode::Plain : PageMode::Ranked;
}

StoreResult<model::ItemsPage> SqliteItemStore::get_items_page(const model::ItemsFilter& filter,
                                                              const model::PageRequest& request) {
  if (auto r = validate::check_filter(filter); !r) return std::unexpected(r.error());
  const std::int64_t limit = request.limit.value_or(kDefaultPageLimit);
  if (limit < 1 || limit > kMaxPageLimit) return std::unexpected(bad("Invalid limit"));
  if (request.page && (*request.page < 1 || *request.page > kMaxPageNumber)) {
    return std::unexpected(bad("Invalid page"));
  }
  if (page_mode(filter, request) == PageMode::Ranked) {
    return ranked_page(*this, filter, request, limit);
  }

  std::optional<cursor::Position> after;
  if (non_empty(request.cursor)) {
    after = cursor::decode(*request.cursor);
    if (!after) return std::unexpected(bad("Invalid cursor"));
  }
  // A cursor takes precedence over a page number. Without one, page 3 at a limit of 50 skips 100
  // rows.
  const std::int64_t offset = !after && request.page ? limit * (*request.page - 1) : 0;

  auto p = filter_predicate(filter);
  if (!p) return std::unexpected(std::move(p.error()));
  if (after) {
    // Continues strictly after the cursor's row in the order used below, with the id breaking
    // ties. After (1000, "m"), the rows (1000, "k") and (999, "z") qualify, but (1000, "p") does
    // not. This test and the ORDER BY must change together, or pages would repeat or lose rows.
    p->push("i.updated_at < ? OR (i.updated_at = ? AND i.id < ?)",
            {after->updated_at_ms, after->updated_at_ms, after->id});
  }
  auto stmt = sql::Statement::prepare(
      conn_, "SELECT " + std::string(kItemColumns) + " FROM items i WHERE " + p->joined() +
                 " ORDER BY i.updated_at DESC, i.id DESC LIMIT ? OFFSET ?");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto next = bind_values(*stmt, p->values);
  if (!next) return std::unexpected(std::move(next.error()));
  // Asks for one row more than the page holds, to learn whether another page follows without a
  // count: a limit of 50 reads up to 51 rows.
  if (auto r = stmt->bind_int64(*next, limit + 1); !r) return std::unexpected(r.error());
  if (auto r = stmt->bind_int64(*next + 1, offset); !r) return std::unexpected(r.error());
  auto rows = collect_rows(*stmt);
  if (!rows) return std::unexpected(std::move(rows.error()));

  model::ItemsPage page;
  const bool more = rows->size() > static_cast<std::size_t>(limit);
  if (more) rows->resize(static_cast<std::size_t>(limit));
  // The cursor names the last row kept, not the extra one that was cut, so the next page starts
  // with that extra row.
  if (more && !rows->empty()) {
    const auto& last = rows->back();
    auto text = cursor::encode(time::format_iso(last.updated_at), last.id);
    if (!text) return std::unexpected(std::move(text.error()));
    page.next_cursor = std::move(*text);
  }
  const bool ranged = filter.range && (non_empty(filter.range->since) || non_empty(filter.range->before));
  // Totals cost a second query, so they are worked out only for requests by page number, without a
  // cursor or a date range.
  if (!after && request.page && !ranged) {
    auto total = count_matching(conn_, filter);
    if (!total) return std::unexpected(std::move(total.error()));
    const auto lim = static_cast<std::uint64_t>(limit);
    page.total_count = capped_i64(*total);
    // Division rounded up: 101 copies at 50 a page give (101 + 49) / 50 = 3 pages, and no copies
    // give 0.
    page.pages_count = capped_i64((*total + lim - 1) / lim);
  }
  auto items = rows_to_items(conn_, std::move(*rows));
  if (!items) return std::unexpected(std::move(items.error()));
  page.items = std::move(*items);
  return page;
}

// A date range narrows this count too, whereas get_items_page leaves its totals unset for ranged
// filters.
StoreResult<std::uint64_t> SqliteItemStore::get_items_total(const model::ItemsFilter& filter) {
  if (auto r = validate::check_filter(filter); !r) return std::unexpected(r.error());
  return count_matching(conn_, filter);
}

// Counts live copies in the filter's collections that arrived after the given mark but fail some
// other part of the filter, such as its search or tags.
StoreResult<std::uint64_t> SqliteItemStore::count_hidden_arrivals(const model::ItemsFilter& filter,
                                                                  std::uint64_t since) {
  if (auto r = validate::check_filter(filter); !r) return std::unexpected(r.error());
  auto full = filter_predicate(filter);
  if (!full) return std::unexpected(std::move(full.error()));
  auto ids = filter_collections(filter);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto scope = filter_predicate(scope_filter(*ids));
  if (!scope) return std::unexpected(std::move(scope.error()));
  std::vector<SqlValue> mark{capped_i64(since)};
  // A condition on a null column can come out as NULL, and NOT NULL is still NULL, which would
  // leave the row out. COALESCE turns it into 0, so such a copy counts as hidden. The value lists
  // follow the text: scope, full filter, mark.
  auto n = scalar(conn_,
                  "SELECT COUNT(*) FROM items i WHERE " + scope->joined() + " AND NOT COALESCE((" +
                      full->joined() + "), 0) AND i.arrival_seq > ?",
                  {&scope->values, &full->values, &mark});
  if (!n) return std::unexpected(std::move(n.error()));
  return count_of(*n);
}

StoreResult<std::uint64_t> SqliteItemStore::arrival_mark() {
  std::vector<SqlValue> none;
  auto n = scalar(conn_, "SELECT seq FROM arrival_clock WHERE id = 1", {&none});
  if (!n) return std::unexpected(std::move(n.error()));
  return count_of(*n);
}

// Pairs two counters because each sees only half the writes: total_changes64 counts rows changed
// through this connection, while data_version moves when another connection commits. Equal marks
// mean the cached earliest time still holds.
StoreResult<SqliteItemStore::WriteMark> SqliteItemStore::write_mark() {
  auto stmt = sql::Statement::prepare(conn_, "PRAGMA data_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(StoreError::storage("query returned no rows"));
  return WriteMark{sqlite3_total_changes64(conn_.raw()), stmt->column_int64(0)};
}

// Carries the cache over one creation without a new scan. The caller must take the mark just
// before creating the copy; if the cache was made at any other mark, some other write came between
// and the cache is dropped.
void SqliteItemStore::follow_created(const WriteMark& before, std::int64_t created_ms) {
  if (!earliest_ || earliest_->mark != before) {
    earliest_.reset();
    return;
  }
  auto after = write_mark();
  // Another connection's commit in between: read afresh next time.
  if (!after || after->data_version != before.data_version) {
    earliest_.reset();
    return;
  }
  earliest_->mark = *after;
  // With 500 cached, a copy created at 300 lowers it to 300 and one at 700 leaves it. An empty
  // cache value means there were no live copies, so the new one sets it.
  earliest_->ms = earliest_->ms ? std::min(*earliest_->ms, created_ms) : created_ms;
}

StoreResult<std::optional<std::string>> SqliteItemStore::get_earliest_created_at() {
  // The full scan below costs a read of every live row; the timeline asks
  // again after each change, most of them the copies created here.
  auto mark = write_mark();
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (!earliest_ || earliest_->mark != *mark) {
    auto stmt =
        sql::Statement::prepare(conn_, "SELECT MIN(created_at) FROM items WHERE deleted_at IS NULL");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    std::optional<std::int64_t> ms;
    // MIN over no rows still returns one row, holding NULL. That empty answer is cached as well,
    // so an empty store isn't scanned again.
    if (*more && !stmt->column_is_null(0)) ms = stmt->column_int64(0);
    // The mark was read before the scan, so a commit from another connection in between leaves an
    // outdated mark here and the next call scans again.
    earliest_ = Earliest{*mark, ms};
  }
  if (!earliest_->ms) return std::optional<std::string>{};
  return std::optional<std::string>(time::format_iso(*earliest_->ms));
}

}  // namespace tandrill::store
