#include "tandrill/store/sync_state.hpp"

namespace tandrill::store {

std::string_view sync_state_word(SyncStateKey key) {
  switch (key) {
    case SyncStateKey::BoundUserId: return "boundUserId";
    case SyncStateKey::PullCursor: return "pullCursor";
    case SyncStateKey::PushWatermark: return "pushWatermark";
    case SyncStateKey::PendingAssetCleanup: return "pendingAssetCleanup";
    case SyncStateKey::E2eeEpoch: return "e2eeEpoch";
  }
  return {};
}

StoreResult<std::optional<std::string>> sync_state(sql::Connection& conn, SyncStateKey key) {
  auto stmt = sql::Statement::prepare(conn, "SELECT value FROM sync_state WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, sync_state_word(key)); !r) return std::unexpected(r.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return stmt->column_optional_text(0);
}

}  // namespace tandrill::store
