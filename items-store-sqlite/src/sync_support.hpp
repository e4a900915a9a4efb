#pragma once

// Statements the sync operations and the collection operations share inside
// their own transactions.

#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store::sync_detail {

// The account the history is bound to; none when no row.
inline StoreResult<std::optional<std::string>> bound_account(sql::Connection& conn) {
  auto stmt = sql::Statement::prepare(conn, "SELECT value FROM sync_state WHERE key = 'boundUserId'");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string>{};
  return stmt->column_optional_text(0);
}

// Runs one statement whose parameters are all texts, ?1 first.
inline StoreResult<void> run_texts(sql::Connection& conn, std::string_view query,
                                   std::initializer_list<std::string_view> texts) {
  auto stmt = sql::Statement::prepare(conn, query);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int i = 0;
  for (auto t : texts) {
    if (auto r = stmt->bind_text(++i, t); !r) return r;
  }
  return stmt->run();
}

}  // namespace tandrill::store::sync_detail
