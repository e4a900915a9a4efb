/*
 * Supplies the sync tests with data in two ways: builders return the snapshots a pull would
 * deliver, which SyncFixture::apply sends through the store, while the planting helpers insert
 * rows by SQL and so can set up states without the store's checks. Times are fixed values, so a
 * test steers the outcome through the revisions it passes in. To show that a refused call left no
 * mark, a test takes dump before and after it and compares the two texts. Helpers that unwrap a
 * result throw on failure.
 */
#pragma once

// Pieces of the sync tests: revision texts, pulled snapshots, planted rows
// and a full text dump of the database to show that a failure changed nothing.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/model_sync.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/sync.hpp"
#include "write_support.hpp"

namespace tandrill::store::testing {

inline constexpr std::string_view kOther = "devOTHERxxxxxxxxxxxxx";

// The text comes from Rev itself, so it follows the store's own format. rev_text(9) is time 9,
// counter 0 on device kOther; give counter or device to test ties.
inline std::string rev_text(std::int64_t ms, std::int64_t counter = 0, std::string_view device = kOther) {
  return Rev{std::string(device), ms, counter}.text();
}

// Live means that deleted_at stays unset. The update time 2000 lies after the creation time 1000.
inline model::ItemSnapshot live_snapshot(std::string id, std::string rev, std::string text = "pulled") {
  model::ItemSnapshot s;
  s.id = std::move(id);
  s.rev = std::move(rev);
  s.source = "clipboard";
  s.text = std::move(text);
  s.content_type = "text";
  s.created_at = 1000;
  s.updated_at = 2000;
  return s;
}

// A deleted copy carries no text or content type, and its deletion and update times are both 3000.
inline model::ItemSnapshot tombstone_snapshot(std::string id, std::string rev) {
  model::ItemSnapshot s;
  s.id = std::move(id);
  s.rev = std::move(rev);
  s.source = "clipboard";
  s.deleted_at = 3000;
  s.created_at = 1000;
  s.updated_at = 3000;
  return s;
}

inline model::CollectionSnapshot collection_snapshot(std::string id, std::string rev,
                                                     std::string name = "Pulled") {
  model::CollectionSnapshot c;
  c.id = std::move(id);
  c.rev = std::move(rev);
  c.name = std::move(name);
  c.created_at = 10;
  c.updated_at = 20;
  return c;
}

// Every row of every table (search index included) and the schema, as text.
inline std::string dump(sql::Connection& conn) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> tables;
  {
    // Sorted by name so that two dumps list the tables alike. The search index keeps its data in
    // ordinary tables that are listed here too, so changes to it show up.
    auto stmt = sql::Statement::prepare(
        conn, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    if (!stmt) throw std::runtime_error(stmt.error().display());
    while (*stmt->step()) tables.emplace_back(stmt->column_text(0), stmt->column_text(1));
  }
  for (const auto& [name, schema] : tables) {
    out += schema + "\n";
    auto stmt = sql::Statement::prepare(conn, "SELECT * FROM \"" + name + "\"");
    if (!stmt) continue;  // a virtual table's module may refuse a bare select
    while (true) {
      // An error while stepping ends this table and keeps the rows read so far, so the dump goes
      // on with the next one.
      auto more = stmt->step();
      if (!more || !*more) break;
      for (int i = 0; i < stmt->column_count(); ++i) {
        // NULL is written bare and values in quotes, so a null and the text NULL stay distinct.
        out += stmt->column_is_null(i) ? std::string("NULL") : "'" + stmt->column_text(i) + "'";
        out += ',';
      }
      out += '\n';
    }
  }
  return out;
}

class SyncFixture : public WriteFixture {
 protected:
  SyncFixture() : WriteFixture(false) {}

  // Plants a copy row with any revision, bypassing the store.
  void plant(std::string_view id, std::string_view rev, bool deleted = false,
             std::string_view collection = {}) {
    // An empty collection becomes NULL through NULLIF, so the default plants a copy that is in no
    // collection. The deletion time is 5 or NULL, written into the statement itself.
    run_bound(std::string("INSERT INTO items (id, source, text, content_type, created_at, updated_at, rev, "
                          "deleted_at, collection_id, arrival_seq) VALUES (?1, 'clipboard', 'planted', 'text', 1, "
                          "1, ?2, ") +
                  (deleted ? "5" : "NULL") + ", NULLIF(?3, ''), 7)",
              {id, rev, collection});
  }
  void plant_collection(std::string_view id, std::string_view rev, bool deleted = false,
                        std::string_view color = "blue") {
    // The parameters are numbered, so the list below stays in the order id, revision, color
    // although ?3 comes before ?2 in the statement.
    run_bound(std::string("INSERT INTO collections (id, name, color, created_at, updated_at, rev, deleted_at, "
                          "role, visibility, members_json) VALUES (?1, 'Planted', ?3, 1, 1, ?2, ") +
                  (deleted ? "5" : "NULL") + ", 'owner', 'private', '[]')",
              {id, rev, color});
  }
  // Skips the checks of record_rejected: the row can belong to an account that is not bound, and
  // the snapshot need not be a readable one.
  void reject(std::string_view user, std::string_view item, std::string_view snapshot_json,
              std::string_view reason = "invalid", std::int64_t at = 1) {
    run_bound("INSERT INTO rejected_sync_items (user_id, item_id, snapshot_json, reason, recorded_at) "
              "VALUES (?1, ?2, ?3, ?4, " +
                  std::to_string(at) + ")",
              {user, item, snapshot_json, reason});
  }

  // For changes that are expected to apply; a test of a refusal has to call the store directly to
  // see the error.
  RemoteChanges apply(const std::vector<model::ItemSnapshot>& copies,
                      const std::vector<model::CollectionSnapshot>& collections = {},
                      const std::vector<std::string>& removed = {}) {
    auto r = store().apply_remote_with_removals(copies, collections, removed);
    if (!r) throw std::runtime_error("apply failed: " + r.error().display());
    return std::move(*r);
  }

  std::optional<std::string> text_of(std::string_view sql) { return query_text(conn(), sql); }
  // Reads the stored value straight from sync_state, without going through the store.
  std::optional<std::string> pending() {
    return text_of("SELECT value FROM sync_state WHERE key = 'pendingAssetCleanup'");
  }
};

}  // namespace tandrill::store::testing
