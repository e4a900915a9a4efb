// Rejected copies, the asset-owner settling, the sync reset and asset keys.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sync_support.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/store/assets.hpp"

namespace tandrill::store {
namespace {

using testing::exec;
using testing::query_int;
using testing::rev_text;
using Reason = model::SyncRejectionReason;

// Each entry carries a live copy at the same revision, rev_text(1), so two entries for one id
// differ just in reason, time, asset directory and text. Leaving out asset means that the entry
// names no directory, which is not the same as clearing one recorded before.
model::RejectedSyncInput entry(std::string id, Reason reason, std::int64_t at,
                               std::optional<std::string> asset = std::nullopt, std::string text = "t") {
  model::RejectedSyncInput e;
  e.item = testing::live_snapshot(std::move(id), rev_text(1), std::move(text));
  e.reason = reason;
  e.recorded_at = at;
  e.asset_item_id = std::move(asset);
  return e;
}

class Rejected : public testing::SyncFixture {
 protected:
  // For tests that expect the listing to succeed: an error becomes an exception with the store's
  // own message. The corrupt row cases call list_rejected directly because they look at the error
  // itself.
  std::vector<model::RejectedSyncItem> list() {
    auto r = store().list_rejected();
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  // Counts the rows of all accounts by plain SQL, so it also sees rows that list() leaves out
  // because they belong to another account or none is bound.
  std::int64_t records() { return query_int(conn(), "SELECT COUNT(*) FROM rejected_sync_items"); }
};

const std::string kA = testing::item_id(1);
const std::string kB = testing::item_id(2);

// Pins the order of the checks: an empty list passes with no account bound, then the reasons of
// the batch are judged, then the account.
TEST_F(Rejected, RecordingNeedsABoundAccountAndRefusesStaleKeys) {
  EXPECT_TRUE(store().record_rejected({}));
  EXPECT_EQ(store().record_rejected({entry(kA, Reason::Forbidden, 1)}).error(),
            StoreError::invalid(409, "No account is bound to the local item store"));
  const auto stale = StoreError::invalid(400, "Rejections with reason stale_key cannot be recorded");
  // No account is bound here either, yet the 400 for the stale key wins over the 409. The bad
  // entry is the second one, so the reasons of the whole batch count before the account does.
  EXPECT_EQ(store().record_rejected({entry(kA, Reason::Forbidden, 1), entry(kB, Reason::StaleKey, 2)}).error(),
            stale);
  bind_account("u1");
  EXPECT_EQ(store().record_rejected({entry(kA, Reason::Forbidden, 1), entry(kB, Reason::StaleKey, 2)}).error(),
            stale);
  // kA was acceptable and came first in the refused batch, so zero rows shows that one bad entry
  // keeps the whole batch out.
  EXPECT_EQ(records(), 0);
}

TEST_F(Rejected, ReRecordingReplacesButKeepsTheAuthorizedSnapshotAndAssetDirectory) {
  bind_account("u1");
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::Forbidden, 5, "dir1")}));
  // entry() sets no authorized snapshot, so one is planted by SQL. The table holds just the row
  // recorded above, hence no WHERE.
  exec(conn(), "UPDATE rejected_sync_items SET authorized_snapshot_json = '" +
                   model::item_snapshot_to_json(testing::live_snapshot(kA, rev_text(9), "auth")) + "'");
  // Same account and item again, now without a directory: reason, time and text must be replaced,
  // while dir1 and the planted snapshot must outlive the write.
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::TooLarge, 6, std::nullopt, "second")}));
  auto l = list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].reason, Reason::TooLarge);
  EXPECT_EQ(l[0].recorded_at, 6);
  EXPECT_EQ(l[0].item.text, "second");
  EXPECT_EQ(l[0].asset_item_id, "dir1");
  ASSERT_TRUE(l[0].authorized_item);
  EXPECT_EQ(l[0].authorized_item->text, "auth");

  // Two entries for one copy act in order; a named directory replaces the old.
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::Invalid, 7, "dir2", "third"),
                                       entry(kA, Reason::Unsynced, 8, std::nullopt, "fourth")}));
  // The last entry decides reason and text, but it names no directory, so dir2 from the entry
  // before it stays.
  l = list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].reason, Reason::Unsynced);
  EXPECT_EQ(l[0].item.text, "fourth");
  EXPECT_EQ(l[0].asset_item_id, "dir2");
}

TEST_F(Rejected, ListingOrderAndCorruptRows) {
  EXPECT_TRUE(list().empty());
  // The snapshot is a readable one, so the empty listing that follows is due to the account and
  // not to a row that fails to parse.
  reject("u2", kA, model::item_snapshot_to_json(testing::live_snapshot(kA, rev_text(1))));
  // Unbound: other accounts' rows are not listed.
  EXPECT_TRUE(list().empty());
  bind_account("u1");
  // Recorded as kB, kA, item 3 with times 5, 5, 4. The listing must give item 3 first for its
  // earlier time, then kA before kB, so the tie at 5 does not follow the order of recording.
  ASSERT_TRUE(store().record_rejected({entry(kB, Reason::Invalid, 5), entry(kA, Reason::Invalid, 5),
                                       entry(testing::item_id(3), Reason::Forbidden, 4)}));
  auto l = list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].item.id, testing::item_id(3));
  EXPECT_EQ(l[1].item.id, kA);
  EXPECT_EQ(l[2].item.id, kB);
  EXPECT_EQ(l[0].user_id, "u1");
  // The first row has neither a directory nor an authorized copy, and the reply must spell both
  // out as null instead of dropping the keys. The item part is built with the same serializer, so
  // its layout is not pinned here.
  EXPECT_EQ(model::rejected_sync_items_reply(std::span(l).first(1)),
            R"([{"userId":"u1","item":)" + model::item_snapshot_to_json(l[0].item) +
                R"(,"reason":"forbidden","recordedAt":4,"assetItemId":null,"authorizedItem":null}])");

  // The error is compared in full for the corrupt cases and by kind alone for the Json ones. The
  // stale_key case expects success and does not use its error. Cases that write a reason the
  // table's checks could refuse switch those checks off first.
  struct Case {
    const char* name;
    std::string sql;
    StoreError error;
  } cases[] = {
      {"id differs from key", "UPDATE rejected_sync_items SET item_id = 'other' WHERE item_id = '" + kA + "'",
       StoreError::corrupt("rejected snapshot id does not match its key")},
      {"unknown reason",
       "PRAGMA ignore_check_constraints = ON; UPDATE rejected_sync_items SET reason = 'later' WHERE item_id = '" +
           kA + "'",
       StoreError::corrupt("unknown rejected sync reason")},
      {"stale_key lists", "PRAGMA ignore_check_constraints = ON; UPDATE rejected_sync_items SET reason = "
                          "'stale_key' WHERE item_id = '" + kA + "'",
       StoreError::json("")},
      {"unreadable snapshot", "UPDATE rejected_sync_items SET snapshot_json = '{' WHERE item_id = '" + kA + "'",
       StoreError::json("")},
      {"unreadable authorized", "UPDATE rejected_sync_items SET authorized_snapshot_json = '[]' WHERE item_id = '" +
                                    kA + "'",
       StoreError::json("")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages kA's row inside a savepoint, so the next one starts again from three good
    // rows.
    exec(conn(), "SAVEPOINT s");
    exec(conn(), c.sql);
    auto r = store().list_rejected();
    if (std::string(c.name) == "stale_key lists") {
      ASSERT_TRUE(r) << r.error().display();
      // Index 1 is still kA: changing the reason leaves its time and id alone, and so its place in
      // the order. A stale_key row can be read although record_rejected refuses to write one.
      EXPECT_EQ((*r)[1].reason, Reason::StaleKey);
    } else if (c.error.kind() == StoreError::Kind::Json) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), StoreError::Kind::Json);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    exec(conn(), "ROLLBACK TO s; RELEASE s; PRAGMA ignore_check_constraints = OFF");
  }
}

TEST_F(Rejected, Discarding) {
  const auto changed = StoreError::invalid(409, "Recovery account changed before discard");
  // Nothing bound: an empty list always passes, no expectation deletes nothing.
  reject("u1", kA, "{}");
  EXPECT_TRUE(store().discard_rejected_for_user({}, "nobody"));
  EXPECT_TRUE(store().discard_rejected_for_user({kA}, std::nullopt));
  // A row for u1 exists, but with no account bound the expectation cannot match, so the call is
  // refused.
  EXPECT_EQ(store().discard_rejected_for_user({kA}, "u1").error(), changed);
  EXPECT_EQ(records(), 1);

  bind_account("u1");
  reject("u1", kB, "{}");
  // The same item id under a second account, so a delete that matched by item alone would show up
  // at the end.
  reject("u2", kB, "{}");
  // The bound account is u1, so expecting u2 is refused before anything is deleted and all three
  // rows remain.
  EXPECT_EQ(store().discard_rejected_for_user({kA, kB}, "u2").error(), changed);
  EXPECT_EQ(records(), 3);
  // An id without a row is no error; kA is still deleted.
  EXPECT_TRUE(store().discard_rejected_for_user({kA, "missing"}, "u1"));
  // With an account bound, leaving out the expectation means acting on that account: u1's kB goes
  // and u2's stays.
  EXPECT_TRUE(store().discard_rejected_for_user({kB}, std::nullopt));
  EXPECT_EQ(testing::query_text(conn(), "SELECT group_concat(user_id || item_id) FROM rejected_sync_items"),
            "u2" + kB);
}

TEST_F(Rejected, RecordingDropsLeasesAndSettlesTheOwner) {
  bind_account("u1");
  // o1 holds two directories and o2 one. Dropping dir1 leaves o1 a lease, and dropping dir2 leaves
  // it none while dir3 keeps the table from being empty, so leases must be counted per owner.
  exec(conn(), "INSERT INTO asset_leases (dir_id, owner) VALUES ('dir1', 'o1'), ('dir2', 'o1'), ('dir3', 'o2')");
  const auto owners_dir = dir_.path() / assets::kOwnersFolder;
  std::filesystem::create_directories(owners_dir);
  const auto marker = owners_dir / "o1";
  // Creates the file if it is absent, so the last part of the test can bring the marker back after
  // the store has removed it.
  auto open_marker = [&] { return base::Fd(::open(marker.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)); };
  // The third field is the owner's count: 0 here, so just its leases can keep it, and 1 in the
  // last part.
  assets::add_owner_for_testing(assets::AssetOwner{dir_.path(), "o1", 0, open_marker()});

  // A lease of the owner remains: it stays.
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::Invalid, 1, "dir1")}));
  // dir2 and dir3 are left; the lease of the directory named in the rejection is gone.
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM asset_leases"), 2);
  EXPECT_TRUE(std::filesystem::exists(marker));
  // The last lease goes: the owner is let go and its marker removed.
  ASSERT_TRUE(store().record_rejected({entry(kB, Reason::Invalid, 1, "dir2")}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(assets::owners().lock().value()->empty());

  // A counted owner is kept even without leases.
  assets::add_owner_for_testing(assets::AssetOwner{dir_.path(), "o1", 1, open_marker()});
  // Both of o1's leases were dropped above, so nothing but the count of 1 can keep its marker.
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::Invalid, 2)}));
  EXPECT_TRUE(std::filesystem::exists(marker));
  // The counted owner would otherwise stay registered, because the registry is reached through a
  // free function and not held by the fixture.
  assets::owners().lock().value()->clear();
}

TEST_F(Rejected, NoOperationCreatesTheOwnersFolder) {
  bind_account("u1");
  ASSERT_TRUE(store().record_rejected({entry(kA, Reason::Invalid, 1)}));
  ASSERT_TRUE(store().reset_all_preserving_recovery(false));
  // Neither call had an owner to settle, so a folder found here would be a mere side effect of
  // looking for one.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / assets::kOwnersFolder));
}

class Reset : public testing::SyncFixture {};

// Without the flag a reset drops the rejected rows of the bound account and keeps those of others;
// with no account bound it drops them all.
TEST_F(Reset, SurvivorsByFlagAndAccount) {
  struct Case {
    const char* name;
    bool preserve;
    std::optional<std::string> bound;
    std::string survivors;
  } cases[] = {
      {"preserve, bound", true, "u1", "u1,u2"},
      {"drop, bound", false, "u1", "u2"},
      {"drop, unbound", false, std::nullopt, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(conn(), "DELETE FROM rejected_sync_items");
    bind_account(c.bound);
    reject("u1", kA, "{}");
    reject("u2", kA, "{}");
    create_text(50, "x");
    // Leases outlive a reset, so from the second case on this row is already there. OR IGNORE
    // keeps the count at the 1 expected below.
    exec(conn(), "INSERT OR IGNORE INTO asset_leases (dir_id, owner) VALUES ('d', 'o')");
    plant_collection("collAAAAAAAAAAAAAAAAA", rev_text(1));
    tag(testing::item_id(50), "t");
    exec(conn(), "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('pullCursor', 'c')");
    // Taken before the reset deletes the copies that carried revisions, to show that the clock
    // does not start over.
    const std::string before_rev = *store().rev_clock().current_text(conn()).value();

    ASSERT_TRUE(store().reset_all_preserving_recovery(c.preserve));
    EXPECT_EQ(testing::query_text(conn(), "SELECT ifnull(group_concat(user_id), '') FROM (SELECT user_id FROM "
                                          "rejected_sync_items ORDER BY user_id)"),
              c.survivors);
    for (auto table : {"items", "tags", "collections", "sync_state", "item_tags"})
      EXPECT_EQ(query_int(conn(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM asset_leases"), 1);

    // The new revision must sort after the old one as text, although no earlier copy is left to
    // compare with.
    auto after = create_text(999, "after");
    EXPECT_GT(column(after.id, "rev").value(), before_rev);
    // Removes the copy just made so that the next case can create the same ids again. Rejected
    // rows kept by the flag are deleted at the top of the loop.
    ASSERT_TRUE(store().reset_all_preserving_recovery(true));
  }
  // An empty history resets too.
  EXPECT_TRUE(store().reset_all_preserving_recovery(false));
}

// After a reset nothing of a deleted copy may stay readable on disk: not in
// the search index's older segments, not in the write-ahead log, not in freed
// pages.
class ResetScrub : public testing::SyncFixture {
 protected:
  // The three markers enter by different ways, as copy text, tag and file name, so a hit tells
  // which kind of data was left behind.
  static constexpr std::string_view kText = "QXmarkerTEXTzq";
  static constexpr std::string_view kTag = "QXmarkerTAGzq";
  static constexpr std::string_view kFile = "QXmarkerFILEzq.txt";

  void plant_marker() {
    bind_account("u1");
    create_text(1, std::string(kText));
    tag(testing::item_id(1), kTag);
    NewItem file;
    file.id = testing::item_id(2);
    file.source = "clipboard";
    file.files = std::vector<model::ItemFile>{{std::string(kFile), "text/plain", 3, "asset-1"}};
    create(std::move(file));
    // Enough other copies that the index has several segments and the log
    // holds many pages.
    for (int i = 10; i < 200; ++i) create_text(i, std::string(kText) + std::to_string(i));
  }

  // The index's records other than its averages, which a rebuild writes as
  // zero counts where a fresh table has none yet.
  static std::string search_data(sql::Connection& c) {
    // Blocks are compared as hex text. The inner ORDER BY feeds the rows to group_concat in id
    // order, so equal contents give equal strings.
    return testing::query_text(c, "SELECT ifnull(group_concat(id || ':' || hex(block), ','), '') FROM "
                                  "(SELECT id, block FROM item_search_data WHERE id <> 1 ORDER BY id)")
        .value_or("");
  }
  static std::string search_averages(sql::Connection& c) {
    return testing::query_text(c, "SELECT hex(block) FROM item_search_data WHERE id = 1").value_or("");
  }

  // Which files under the store's folder hold one of the marker texts.
  std::vector<std::string> files_with_marker() const {
    std::vector<std::string> hits;
    // Searches raw bytes, not rows, so text in freed pages, old index segments or the log counts
    // as well. Each hit names the file and the marker.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testing::file_bytes(entry.path());
      for (std::string_view m : {kText, kTag, kFile}) {
        if (bytes.find(m) != std::string::npos) hits.push_back(entry.path().filename().string() + ":" + std::string(m));
      }
    }
    return hits;
  }
};

TEST_F(ResetScrub, LeavesNoTraceOfDeletedCopies) {
  // A store that has never held a copy supplies the expected index contents. It has a folder of
  // its own, outside the one searched for markers.
  testing::TempDir fresh_dir;
  auto fresh = testing::open_store(fresh_dir / "tandrill.db");
  const std::string fresh_index = search_data(fresh.connection());

  plant_marker();
  ASSERT_FALSE(files_with_marker().empty());  // the check below would find them
  ASSERT_TRUE(store().reset_all_preserving_recovery(false));

  EXPECT_EQ(search_data(conn()), fresh_index);
  // Zero counts show up as a run of 0 digits and a missing record as no digits at all; both pass.
  EXPECT_EQ(search_averages(conn()).find_first_not_of('0'), std::string::npos) << search_averages(conn());
  // Zero length means that the log was truncated and not merely copied into the database. The call
  // throws if the file does not exist, so the log must still be there.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "tandrill.db-wal"), 0u);
  EXPECT_EQ(files_with_marker(), std::vector<std::string>{});
}

TEST_F(ResetScrub, SecureDeleteIsOn) {
  // The value 1 is full overwriting. SQLite's fast mode reports 2 and may leave old content in
  // freed pages, so it would not pass.
  EXPECT_EQ(query_int(conn(), "PRAGMA secure_delete"), 1);
}

TEST_F(ResetScrub, ABlockedCheckpointIsOnlyAWarning) {
  plant_marker();
  // A second connection in the middle of a read keeps the log's frames in use.
  auto reader = testing::connect(db_path());
  // BEGIN alone takes no snapshot in SQLite; the SELECT starts the read that pins the log until
  // the COMMIT at the end.
  exec(reader, "BEGIN; SELECT COUNT(*) FROM items;");
  // plant_marker makes copies 1 and 2 and then 10 to 199, which is 2 + 190 = 192.
  ASSERT_EQ(query_int(reader, "SELECT COUNT(*) FROM items"), 192);

  base::log::Capture capture;
  // In WAL mode a reader does not block the writer, so the deletion commits and the call succeeds.
  // Just the truncation afterwards fails, and it must be logged as one warning and not returned as
  // an error.
  ASSERT_TRUE(store().reset_all_preserving_recovery(false));
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items"), 0);
  const auto records = capture.records("tandrill::store");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with(
      "The history's write-ahead log could not be truncated after the reset: "))
      << records[0].message;
  exec(reader, "COMMIT");
}

TEST_F(Reset, AssetKeys) {
  auto item = create_text(1, "x");
  const auto rev = column(item.id, "rev");
  const auto updated = column(item.id, "updated_at");
  // The feed position after the new copy; anything that counted as a change from here on would be
  // listed past it.
  auto feed_next = store().changes_since(std::nullopt, 10).value().next;

  ASSERT_TRUE(store().set_asset_keys(item.id, {{"zeta", "k2"}, {"alpha", "k1"}}));
  // Given as zeta, alpha but stored sorted by name, so the text does not depend on the order of
  // the input.
  EXPECT_EQ(column(item.id, "asset_keys"), R"({"alpha":"k1","zeta":"k2"})");
  ASSERT_TRUE(store().set_asset_keys(item.id, {}));
  EXPECT_EQ(column(item.id, "asset_keys"), "{}");
  // Each call replaces the whole map: the empty one stores {}, and this one leaves b alone.
  ASSERT_TRUE(store().set_asset_keys(item.id, {{"b", "k"}}));
  EXPECT_EQ(column(item.id, "asset_keys"), R"({"b":"k"})");
  // Keys are local data. Three writes must leave the revision, the update time and the change feed
  // as they were, or sync would take them for an edit.
  EXPECT_EQ(column(item.id, "rev"), rev);
  EXPECT_EQ(column(item.id, "updated_at"), updated);
  EXPECT_TRUE(store().changes_since(feed_next, 10).value().items.empty());

  // Unknown ids and tombstones change nothing.
  const std::string before = testing::dump(conn());
  EXPECT_TRUE(store().set_asset_keys("unknownAAAAAAAAAAAAAA", {{"a", "b"}}));
  tombstone(item.id);
  const std::string tombstoned = testing::dump(conn());
  EXPECT_TRUE(store().set_asset_keys(item.id, {{"a", "b"}}));
  EXPECT_EQ(testing::dump(conn()), tombstoned);
  // Shows that the dump does notice a changed row, which gives the equality above its weight.
  EXPECT_NE(before, tombstoned);
}

}  // namespace
}  // namespace tandrill::store
