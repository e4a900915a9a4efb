#include <algorithm>
#include <utility>

#include "tandrill/store/page.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/search.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store {

namespace {

// Lines equal to the query first, then documents holding it, then the index's
// own rank: this decides which candidates get ranked at all.
constexpr std::string_view kOrderingPrefix =
    "(instr(char(10) || lower(item_search.document) || char(10), char(10) || ? || char(10)) = 0), "
    "(instr(lower(item_search.document), ?) = 0), item_search.rank, ";

}  // namespace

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
      order_values = {query, query};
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
  auto stmt = sql::Statement::prepare(
      conn_,
      "SELECT i.id, i.updated_at, item_search.document FROM item_search JOIN item_search_keys k "
      "ON k.search_id = item_search.rowid JOIN items i ON i.id = k.item_id WHERE " +
          p->joined() + " ORDER BY " + (ordered ? std::string(kOrderingPrefix) : std::string()) +
          "i.updated_at DESC, i.id DESC LIMIT 256");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto next = bind_values(*stmt, p->values);
  if (!next) return std::unexpected(std::move(next.error()));
  if (auto r = bind_values(*stmt, order_values, *next); !r) return std::unexpected(r.error());

  std::vector<search::Position> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto tier = search::rank(query, stmt->column_text(2));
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
