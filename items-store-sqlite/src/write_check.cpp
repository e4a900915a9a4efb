#include "tandrill/store/write_check.hpp"

#include "tandrill/store/model.hpp"

namespace tandrill::store {

StoreResult<void> require_item_write(sql::Connection& conn, std::string_view collection_id) {
  if (collection_id == model::kDefaultCollectionId) return {};
  auto stmt = sql::Statement::prepare(conn, kCollectionSelectSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, collection_id); !r) return r;
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  constexpr int kDeletedAt = 6;
  constexpr int kRole = 11;
  if (!*more || !stmt->column_is_null(kDeletedAt)) {
    return std::unexpected(StoreError::invalid(404, "Collection not found"));
  }
  const std::string role = stmt->column_text(kRole);
  if (role != "owner" && role != "editor") {
    return std::unexpected(StoreError::invalid(403, "Collection is read-only"));
  }
  return {};
}

}  // namespace tandrill::store
