#pragma once

// Filters as SQL, counts and the plain history list.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

inline constexpr std::int64_t kDefaultPageLimit = 16;
inline constexpr std::int64_t kMaxPageLimit = 16;
inline constexpr std::int64_t kMaxPageNumber = 100'000;

using SqlValue = std::variant<std::int64_t, std::string>;

// Conditions over `items i`, each in its own parentheses, to be joined with
// " AND "; `values` are bound to their "?" in order. Only fixed fragments
// and placeholders are ever put into a condition's text.
struct Predicate {
  std::vector<std::string> conditions;
  std::vector<SqlValue> values;

  void push(std::string_view sql, std::vector<SqlValue> add);
  std::string joined() const;
};

// Binds `values` from parameter `first` on; gives the next free index.
StoreResult<int> bind_values(sql::Statement& stmt, const std::vector<SqlValue>& values,
                             int first = 1);

// Does not run check_filter: callers taking outside input run that first.
StoreResult<Predicate> filter_predicate(const model::ItemsFilter& filter);
// `collection` first, then `collections`; each must carry a text `id`.
StoreResult<std::vector<std::string>> filter_collections(const model::ItemsFilter& filter);
StoreResult<std::uint64_t> count_matching(sql::Connection& conn,
                                          const model::ItemsFilter& filter);
// Only the collections of `ids`, as {"id": id} objects; none when empty.
model::ItemsFilter scope_filter(const std::vector<std::string>& ids);

enum class PageMode : std::uint8_t { Plain, Ranked };

// Ranked when asked for and the search, trimmed of Unicode white space, is
// neither empty nor "*".
PageMode page_mode(const model::ItemsFilter& filter, const model::PageRequest& request);

}  // namespace tandrill::store

namespace tandrill::store {

class SqliteItemStore;

// Adds the SQL functions the ranked list orders by to a connection:
// search_line_key(document, query) is search::line_key.
StoreResult<void> register_search_functions(sql::Connection& conn);

// The ranked history list, reached from get_items_page once the filter,
// limit and page have passed their checks.
StoreResult<model::ItemsPage> ranked_page(SqliteItemStore& store, const model::ItemsFilter& filter,
                                          const model::PageRequest& request, std::int64_t limit);

}  // namespace tandrill::store
