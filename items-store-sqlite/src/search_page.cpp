#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "tandrill/store/page.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/search.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store {

namespace {

// Lines equal to the query first, then documents holding it, then the index's
// own rank: this decides which candidates get ranked at all. The key function
// gives the order of the two instr() tests over lower(document) (0 both hold,
// 1 only the second, 2 neither) in one pass that copies nothing. Only a
// document that the index finds the whole query in (its trigram match folds
// case, so it finds every document the ASCII-folded test could) can hold it:
// those few are looked up once, and every other candidate gets 2 without its
// document being read.
constexpr std::string_view kOrderingPrefix =
    "CASE WHEN item_search.rowid IN (SELECT rowid FROM item_search WHERE item_search MATCH ?) "
    "THEN search_line_key(item_search.document, ?) ELSE 2 END, item_search.rank, ";

void line_key_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // As instr() over NULL: the key is NULL, which sorts first.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* doc = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto doc_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto* query = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const auto query_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
  if (doc == nullptr || query == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, search::line_key({doc, doc_size}, {query, query_size}));
}

}  // namespace

StoreResult<void> register_search_functions(sql::Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.raw(), "search_line_key", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            line_key_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  return {};
}

StoreResult<model::ItemsPage> SqliteItemStore::get_ranked_page(const model::ItemsFilter& filter,
                                                               const model::PageRequest& request,
                                                               std::int64_t limit) {
  const std::string scope = search::scope_key(filter);
  std::optional<search::Position> after;
  if (request.cursor && !request.cursor->empty()) {
    after = search::decode_cursor(scope, *request.cursor);
    if (!after) return std::unexpected(StoreError::invalid(400, "Invalid search cursor"));
  }
  const std::string query = search::query_of(filter.search.value_or(""));

  model::ItemsFilter rest = model::clone_items_filter(filter);
  rest.search.reset();
  auto p = filter_predicate(rest);
  if (!p) return std::unexpected(std::move(p.error()));

  std::vector<SqlValue> order_values;
  bool ordered = false;
  if (search::char_count(query) >= search::kMinQueryChars) {
    if (query.find('\0') == std::string::npos) {
      // The expression is only ever bound: user text never becomes SQL or
      // FTS5 syntax, every word of it sits inside a phrase.
      p->push("item_search MATCH ?", {search::candidate_query(query)});
      order_values = {search::phrase(query), query};
      ordered = true;
    } else {
      p->push("instr(lower(item_search.document), ?) > 0", {query});
    }
  } else {
    std::string sql;
    std::vector<SqlValue> values;
    for (auto& variant : search::short_case_variants(query)) {
      if (!sql.empty()) sql += " OR ";
      sql += "instr(lower(item_search.document), ?) > 0";
      values.emplace_back(std::move(variant));
    }
    p->push(sql, std::move(values));
  }

  auto tx = sql::Transaction::deferred(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // The sort keeps the row id, not the document: only the at most 256 rows
  // that come out are read again for their tiers, instead of every
  // candidate's document being copied into the sorter.
  auto stmt = sql::Statement::prepare(
      conn_,
      "SELECT i.id, i.updated_at, item_search.rowid FROM item_search JOIN item_search_keys k "
      "ON k.search_id = item_search.rowid JOIN items i ON i.id = k.item_id WHERE " +
          p->joined() + " ORDER BY " + (ordered ? std::string(kOrderingPrefix) : std::string()) +
          "i.updated_at DESC, i.id DESC LIMIT 256");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto next = bind_values(*stmt, p->values);
  if (!next) return std::unexpected(std::move(next.error()));
  if (auto r = bind_values(*stmt, order_values, *next); !r) return std::unexpected(r.error());
  auto document = sql::Statement::prepare(conn_, "SELECT document FROM item_search WHERE rowid = ?1");
  if (!document) return std::unexpected(std::move(document.error()));

  std::vector<search::Position> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    document->reset();
    if (auto r = document->bind_int64(1, stmt->column_int64(2)); !r) return std::unexpected(r.error());
    auto found = document->step();
    if (!found) return std::unexpected(std::move(found.error()));
    // The row was just read in this transaction, so it is there.
    auto tier = search::rank(query, *found ? document->column_text(0) : std::string());
    if (!tier) continue;
    search::Position pos{stmt->column_text(0), stmt->column_int64(1), *tier};
    if (after && search::Position::compare(pos, *after) <= 0) continue;
    hits.push_back(std::move(pos));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return search::Position::compare(a, b) < 0;
  });

  model::ItemsPage page;
  const auto lim = static_cast<std::size_t>(limit);
  if (hits.size() > lim) {
    page.next_cursor = search::encode_cursor(scope, hits[lim - 1]);
    hits.resize(lim);
  }
  for (const auto& hit : hits) {
    auto item = get_item(hit.id);
    if (!item) return std::unexpected(std::move(item.error()));
    page.items.push_back(std::move(*item));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return page;
}

}  // namespace tandrill::store
