// Rejected copies of the bound account, the sync reset and asset keys.

#include <sqlite3.h>

#include <utility>

#include "sync_support.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/store/assets.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store {

namespace json = base::json;
using sync_detail::bound_account;
using sync_detail::run_texts;

namespace {

StoreError json_error(const json::Error& e) { return StoreError::json(e.to_string()); }

const base::log::Logger kLog{"tandrill::store"};

// Copies the write-ahead log still holds go back into the database file and
// the log is cut to nothing, so the pages written before a reset stop being
// readable on disk. The checkpoint waits out other connections through the
// busy handler; one that cannot finish leaves the reset done.
void truncate_wal(sql::Connection& conn) {
  auto stmt = sql::Statement::prepare(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::string failure;
  if (!stmt) {
    failure = stmt.error().display();
  } else if (auto row = stmt->step(); !row) {
    failure = row.error().display();
  } else if (*row && stmt->column_int64(0) != 0) {
    failure = "database is busy";
  }
  if (!failure.empty()) {
    kLog.warn("The history's write-ahead log could not be truncated after the reset: " + failure);
  }
}

}  // namespace

StoreResult<void> SqliteItemStore::record_rejected(const std::vector<model::RejectedSyncInput>& entries) {
  if (entries.empty()) return {};
  // The table cannot hold this reason; refusing it here, before anything is
  // opened, says why instead of a constraint failure.
  for (const auto& e : entries) {
    if (e.reason == model::SyncRejectionReason::StaleKey) {
      return std::unexpected(
          StoreError::invalid(400, "Rejections with reason stale_key cannot be recorded"));
    }
  }
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto account = bound_account(conn_);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) {
    return std::unexpected(StoreError::invalid(409, "No account is bound to the local item store"));
  }
  auto upsert = sql::Statement::prepare(
      conn_,
      "INSERT INTO rejected_sync_items (user_id, item_id, snapshot_json, reason, recorded_at, "
      "asset_item_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (user_id, item_id) DO UPDATE SET "
      "snapshot_json = excluded.snapshot_json, reason = excluded.reason, recorded_at = "
      "excluded.recorded_at, asset_item_id = COALESCE(excluded.asset_item_id, "
      "rejected_sync_items.asset_item_id)");
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  auto unlease = sql::Statement::prepare(conn_, "DELETE FROM asset_leases WHERE dir_id = ?1");
  if (!unlease) return std::unexpected(std::move(unlease.error()));
  for (const auto& e : entries) {
    const std::string text = model::item_snapshot_to_json(e.item);
    upsert->reset();
    StoreResult<void> r = upsert->bind_text(1, **account);
    if (r) r = upsert->bind_text(2, e.item.id);
    if (r) r = upsert->bind_text(3, text);
    if (r) r = upsert->bind_text(4, e.reason.word());
    if (r) r = upsert->bind_int64(5, e.recorded_at);
    if (r) r = upsert->bind_optional_text(6, e.asset_item_id);
    if (r) r = upsert->run();
    if (!r) return r;
    unlease->reset();
    r = unlease->bind_optional_text(1, e.asset_item_id);
    if (r) r = unlease->run();
    if (!r) return r;
  }
  if (auto r = tx->commit(); !r) return r;
  settle_asset_owner();
  return {};
}

void SqliteItemStore::settle_asset_owner() { assets::settle_asset_owner(conn_, data_dir_); }

StoreResult<std::vector<model::RejectedSyncItem>> SqliteItemStore::list_rejected() {
  auto account = sync_state(conn_, SyncStateKey::BoundUserId);
  if (!account) return std::unexpected(std::move(account.error()));
  std::vector<model::RejectedSyncItem> out;
  if (!*account) return out;

  struct Row {
    std::string item_id;
    std::string snapshot;
    std::string reason;
    std::int64_t recorded_at = 0;
    std::optional<std::string> asset_item_id;
    std::optional<std::string> authorized;
  };
  std::vector<Row> rows;
  auto stmt = sql::Statement::prepare(
      conn_,
      "SELECT item_id, snapshot_json, reason, recorded_at, asset_item_id, authorized_snapshot_json "
      "FROM rejected_sync_items WHERE user_id = ?1 ORDER BY recorded_at, item_id");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, **account); !r) return std::unexpected(r.error());
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    rows.push_back(Row{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                       stmt->column_int64(3), stmt->column_optional_text(4),
                       stmt->column_optional_text(5)});
  }

  out.reserve(rows.size());
  for (auto& row : rows) {
    auto item = model::item_snapshot_from_json(row.snapshot);
    if (!item) return std::unexpected(json_error(item.error()));
    if (item->id != row.item_id) {
      return std::unexpected(StoreError::corrupt("rejected snapshot id does not match its key"));
    }
    auto reason = model::SyncRejectionReason::parse(row.reason);
    if (!reason) return std::unexpected(StoreError::corrupt("unknown rejected sync reason"));
    model::RejectedSyncItem listed;
    if (row.authorized) {
      auto authorized = model::item_snapshot_from_json(*row.authorized);
      if (!authorized) return std::unexpected(json_error(authorized.error()));
      listed.authorized_item = std::move(*authorized);
    }
    listed.user_id = **account;
    listed.item = std::move(*item);
    listed.reason = *reason;
    listed.recorded_at = row.recorded_at;
    listed.asset_item_id = std::move(row.asset_item_id);
    out.push_back(std::move(listed));
  }
  return out;
}

StoreResult<void> SqliteItemStore::discard_rejected_for_user(
    const std::vector<std::string>& item_ids, const std::optional<std::string>& expected_user_id) {
  if (item_ids.empty()) return {};
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto account = bound_account(conn_);
  if (!account) return std::unexpected(std::move(account.error()));
  if (expected_user_id && (!*account || **account != *expected_user_id)) {
    return std::unexpected(StoreError::invalid(409, "Recovery account changed before discard"));
  }
  if (!*account) return tx->commit();
  auto stmt = sql::Statement::prepare(conn_, "DELETE FROM rejected_sync_items WHERE user_id = ?1 AND item_id = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (const auto& id : item_ids) {
    stmt->reset();
    StoreResult<void> r = stmt->bind_text(1, **account);
    if (r) r = stmt->bind_text(2, id);
    if (r) r = stmt->run();
    if (!r) return r;
  }
  return tx->commit();
}

StoreResult<void> SqliteItemStore::reset_all_preserving_recovery(bool preserve_recovery) {
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto account = bound_account(conn_);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!preserve_recovery) {
    auto r = *account ? run_texts(conn_, "DELETE FROM rejected_sync_items WHERE user_id = ?1", {**account})
                      : run_texts(conn_, "DELETE FROM rejected_sync_items", {});
    if (!r) return r;
  }
  for (std::string_view q : {"DELETE FROM items", "DELETE FROM tags", "DELETE FROM collections",
                             "DELETE FROM sync_state",
                             // Deleted rows leave their trigrams in the index's older
                             // segments until a merge; a rebuild writes it afresh from
                             // what is left, which is nothing.
                             "INSERT INTO item_search(item_search) VALUES('rebuild')"}) {
    if (auto r = run_texts(conn_, q, {}); !r) return r;
  }
  if (auto r = tx->commit(); !r) return r;
  truncate_wal(conn_);
  return {};
}

StoreResult<void> SqliteItemStore::set_asset_keys(std::string_view id, const model::AssetKeys& keys) {
  return run_texts(conn_, "UPDATE items SET asset_keys = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                   {model::asset_keys_to_json(keys), id});
}

}  // namespace tandrill::store
