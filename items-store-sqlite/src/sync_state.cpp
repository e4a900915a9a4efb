/*
 * Reads, writes and clears values in the sync_state table, one row for each key word. Reading and
 * writing both turn the enum into its stored word through sync_state_word, so a saved value is
 * found again only while those words stay the same. To a caller, an absent row and an absent value
 * mean the same thing.
 */
#include "tandrill/store/sync_state.hpp"

#include "tandrill/store/store.hpp"

namespace tandrill::store {

std::string_view sync_state_word(SyncStateKey key) {
  switch (key) {
    case SyncStateKey::BoundUserId: return "boundUserId";
    case SyncStateKey::PullCursor: return "pullCursor";
    case SyncStateKey::PushWatermark: return "pushWatermark";
    case SyncStateKey::PendingAssetCleanup: return "pendingAssetCleanup";
    case SyncStateKey::E2eeEpoch: return "e2eeEpoch";
  }
  // Reached only when key holds a value outside the cases above; the word is then empty.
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

namespace tandrill::store {

StoreResult<std::optional<std::string>> SqliteItemStore::get_sync_state(SyncStateKey key) {
  return sync_state(conn_, key);
}

StoreResult<void> SqliteItemStore::set_sync_state(SyncStateKey key,
                                                  const std::optional<std::string>& value) {
  // Storing none removes the row, so a later read takes the no-row path and gives none again.
  auto stmt = sql::Statement::prepare(
      conn_, value ? "INSERT INTO sync_state (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO "
                     "UPDATE SET value = excluded.value"
                   : "DELETE FROM sync_state WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, sync_state_word(key)); !r) return r;
  // The DELETE has no ?2, so the second bind belongs to the upsert alone.
  if (value) {
    if (auto r = stmt->bind_text(2, *value); !r) return r;
  }
  return stmt->run();
}

}  // namespace tandrill::store
