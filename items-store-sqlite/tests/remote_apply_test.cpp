// Applying pulled pages: the copy and collection decisions, atomicity, the
// written columns, the pending clean-up set and the far-future bound.

#include <gtest/gtest.h>

#include "sync_support.hpp"
#include <fstream>
#include <sstream>

#include "tandrill/base/log.hpp"

namespace tandrill::store {
namespace {

using testing::exec;
using testing::kDevice;
using testing::query_int;
using testing::rev_text;

const std::string kId = testing::item_id(1);
const std::string kColl = "collAAAAAAAAAAAAAAAAA";
const std::string kColl2 = "collBBBBBBBBBBBBBBBBB";

// The helpers read the tables directly, so the tests compare what was written and not what the
// store shows on reading.
class RemoteApply : public testing::SyncFixture {
 protected:
  std::optional<std::string> col(std::string_view name) { return column(kId, name); }
  // Tombstones count as rows here, so false means that nothing is stored under the id at all.
  bool has_row(std::string_view id) {
    return query_int(conn(), "SELECT COUNT(*) FROM items WHERE id = '" + std::string(id) + "'") == 1;
  }
  // The lookup goes by copy id alone and ignores the account of the record.
  std::optional<std::string> authorized(std::string_view id) {
    return text_of("SELECT authorized_snapshot_json FROM rejected_sync_items WHERE item_id = '" +
                   std::string(id) + "'");
  }
  // The counter holds the last arrival number given out; the next new arrival gets this value plus
  // one.
  std::int64_t arrival_counter() { return query_int(conn(), "SELECT seq FROM arrival_clock"); }
};

// Runs each mix of stored state, pulled state, order and override. With nothing stored, order has
// no meaning and 4 cases remain; a live row and a tombstone give 12 each, so 28 in all.
TEST_F(RemoteApply, CopyDecisionTable) {
  enum class Stored { None, Live, Tombstone };
  enum class Order { Newer, Equal, Older };
  // The stored revision lies at 5000, between the newer pulled one at 6000 and the older one at
  // 4000.
  const std::string stored_rev = rev_text(5000);
  const std::map<Order, std::string> pulled_rev = {
      {Order::Newer, rev_text(6000)}, {Order::Equal, stored_rev}, {Order::Older, rev_text(4000)}};
  int n = 0;
  for (auto stored : {Stored::None, Stored::Live, Stored::Tombstone}) {
    for (bool pulled_live : {true, false}) {
      for (auto order : {Order::Newer, Order::Equal, Order::Older}) {
        if (stored == Stored::None && order != Order::Newer) continue;  // nothing to compare
        for (bool overridden : {false, true}) {
          // A fresh id for each case keeps rows left by earlier cases from taking part in the
          // decision.
          const std::string id = testing::item_id(100 + n++);
          SCOPED_TRACE("stored " + std::to_string(static_cast<int>(stored)) + " live " +
                       std::to_string(pulled_live) + " order " + std::to_string(static_cast<int>(order)) +
                       " overridden " + std::to_string(overridden));
          exec(conn(), "DELETE FROM rejected_sync_items");
          bind_account("u1");
          if (stored != Stored::None) plant(id, stored_rev, stored == Stored::Tombstone);
          // A record of another account never overrides.
          reject(overridden ? "u1" : "u2", id, R"({"id":"x"})");
          const auto rev = pulled_rev.at(order);
          auto snap = pulled_live ? testing::live_snapshot(id, rev) : testing::tombstone_snapshot(id, rev);
          const std::int64_t counter_before = arrival_counter();

          auto changes = apply({snap});

          // With nothing stored, a live copy is written and a tombstone leaves no row. Otherwise
          // the pulled revision must be strictly newer, unless a rejected record of the bound
          // account overrides the order. For example, 5000 against a stored 5000 is ignored, but
          // is written when overridden.
          const bool write = stored == Stored::None ? pulled_live : (overridden || order == Order::Newer);
          // A live copy counts as newly arrived when no live row was there, so reviving a
          // tombstone takes a new number while updating a live copy keeps the old one.
          const bool new_arrival = write && pulled_live && stored != Stored::Live;
          EXPECT_EQ(changes.upserted_ids, write && pulled_live ? std::vector<std::string>{id}
                                                               : std::vector<std::string>{});
          EXPECT_EQ(changes.deleted_ids, write && !pulled_live ? std::vector<std::string>{id}
                                                               : std::vector<std::string>{});
          EXPECT_TRUE(changes.changed_collection_ids.empty());
          if (stored == Stored::None && !pulled_live) {
            EXPECT_FALSE(has_row(id));
          } else {
            EXPECT_EQ(column(id, "rev"), write ? rev : stored_rev);
            EXPECT_EQ(column(id, "text"), write ? snap.text : std::optional<std::string>("planted"));
            const auto arrival = column(id, "arrival_seq");
            if (new_arrival) {
              EXPECT_EQ(arrival, std::to_string(counter_before + 1));
            } else {
              // 7 is the arrival number the planted rows carry; neither an ignored snapshot nor a
              // tombstone changes it or uses up a number.
              EXPECT_EQ(arrival, "7");
              EXPECT_EQ(arrival_counter(), counter_before);
            }
          }
          // An overriding record receives the pulled snapshot as its authorized one, even where
          // nothing was written, as with a tombstone for a copy that is not stored. A record of
          // the other account stays untouched.
          EXPECT_EQ(authorized(id), overridden ? std::optional<std::string>(model::item_snapshot_to_json(snap))
                                               : std::nullopt);
        }
      }
    }
  }
}

// Each snapshot is compared with what the page has written so far: 10 is stored, 30 replaces it,
// and 20 then loses to 30. The id is reported once for each write, hence twice.
TEST_F(RemoteApply, TwoSnapshotsOfOneCopyApplyInOrder) {
  auto changes = apply({testing::live_snapshot(kId, rev_text(10), "one"),
                        testing::live_snapshot(kId, rev_text(30), "three"),
                        testing::live_snapshot(kId, rev_text(20), "two")});
  EXPECT_EQ(changes.upserted_ids, (std::vector<std::string>{kId, kId}));
  EXPECT_EQ(col("text"), "three");
}

// Collections follow other rules than copies. Deletion is final against any later live snapshot,
// and order matters only between two live ones. Only a removal, which takes the row away, lets the
// same id start again.
TEST_F(RemoteApply, CollectionDecisionTable) {
  // A collection deleted here stays deleted, even against a newer live one.
  plant_collection(kColl, rev_text(10), /*deleted=*/true);
  auto ignored = apply({}, {testing::collection_snapshot(kColl, rev_text(99))});
  EXPECT_TRUE(ignored.changed_collection_ids.empty());
  // Revision and name are still the planted ones, so the ignored snapshot wrote nothing.
  EXPECT_EQ(text_of("SELECT rev || name FROM collections WHERE id = '" + kColl + "'"), rev_text(10) + "Planted");

  // A pulled tombstone beats a live row whatever its revision.
  plant_collection(kColl2, rev_text(50));
  auto old_tomb = testing::collection_snapshot(kColl2, rev_text(1), "");
  old_tomb.deleted_at = 5;
  EXPECT_EQ(apply({}, {old_tomb}).changed_collection_ids, std::vector<std::string>{kColl2});
  // The tombstone's own revision is stored, although it is lower than the 50 it replaces.
  EXPECT_EQ(text_of("SELECT deleted_at || rev FROM collections WHERE id = '" + kColl2 + "'"), "5" + rev_text(1));

  // Two snapshots in one page: the second meets the first's row.
  const std::string c3 = "collCCCCCCCCCCCCCCCCC";
  auto first = testing::collection_snapshot(c3, rev_text(10), "First");
  auto older = testing::collection_snapshot(c3, rev_text(5), "Older");
  auto newer = testing::collection_snapshot(c3, rev_text(20), "Newer");
  // Revision 10 is inserted, 5 is skipped and 20 is written, which gives two entries for c3.
  EXPECT_EQ(apply({}, {first, older, newer}).changed_collection_ids, (std::vector<std::string>{c3, c3}));
  EXPECT_EQ(text_of("SELECT name FROM collections WHERE id = '" + c3 + "'"), "Newer");
  auto tomb = testing::collection_snapshot(c3, rev_text(30));
  tomb.deleted_at = 9;
  auto after = testing::collection_snapshot(c3, rev_text(40), "After");
  // The tombstone at 30 is written and closes the collection, so the live snapshot at 40 in the
  // same page is ignored and just one entry is reported.
  EXPECT_EQ(apply({}, {tomb, after}).changed_collection_ids, std::vector<std::string>{c3});
  EXPECT_EQ(text_of("SELECT deleted_at FROM collections WHERE id = '" + c3 + "'"), "9");

  // Removed and pulled in one page: deleted first, then stored as new.
  const std::string c4 = "collDDDDDDDDDDDDDDDDD";
  plant_collection(c4, rev_text(100), false, "teal");
  plant(kId, rev_text(1), false, c4);
  auto again = testing::collection_snapshot(c4, rev_text(2), "Again");
  // The id is removed twice but the second removal finds no row, so one entry comes from the
  // removal and one from the snapshot. Revision 2 is accepted against the former 100 because the
  // row it would have lost to is gone, and the member copy went with it.
  auto changes = apply({}, {again}, {c4, c4});
  EXPECT_EQ(changes.changed_collection_ids, (std::vector<std::string>{c4, c4}));
  EXPECT_EQ(changes.deleted_ids, std::vector<std::string>{kId});
  // Stored as new: no colour to keep from the removed row.
  EXPECT_EQ(text_of("SELECT name || color || rev FROM collections WHERE id = '" + c4 + "'"),
            "Againviolet" + rev_text(2));
  EXPECT_FALSE(has_row(kId));
}

// Shared collections keep their owner and members; without the shared visibility the members are
// dropped.
TEST_F(RemoteApply, CollectionColumnsAndMembers) {
  plant_collection(kColl, rev_text(1), false, "teal");
  // The colour and icon are set on the stored row to show that a pulled update keeps them.
  exec(conn(), "UPDATE collections SET icon = 'star' WHERE id = '" + kColl + "'");
  auto shared = testing::collection_snapshot(kColl, rev_text(2), "  Team  ");
  shared.visibility = "shared";
  shared.owner_email = " Owner@X.io ";
  shared.members = {{"  Mem@X.IO", "editor"}};
  shared.can_manage = false;
  apply({}, {shared});
  EXPECT_EQ(text_of("SELECT name || '|' || color || '|' || icon || '|' || owner_email || '|' || members_json "
                    "|| '|' || can_manage FROM collections WHERE id = '" + kColl + "'"),
            R"(Team|teal|star|owner@x.io|[{"email":"mem@x.io","role":"editor"}]|0)");

  auto priv = testing::collection_snapshot(kColl2, rev_text(3));
  priv.members = {{"a@x.io", "viewer"}};
  apply({}, {priv});
  // quote() turns NULL into the text NULL; without it a single NULL would make the whole joined
  // string NULL. A new row gets the default colour violet and no icon.
  EXPECT_EQ(text_of("SELECT members_json || '|' || color || '|' || quote(icon) || '|' || quote(can_manage) "
                    "FROM collections WHERE id = '" + kColl2 + "'"),
            "[]|violet|NULL|NULL");
}

// All snapshots are checked before anything is written, collections ahead of copies, and the first
// bad one refuses the whole page with a 400.
TEST_F(RemoteApply, ChecksRefuseThePageBeforeAnything) {
  auto bad_name = testing::collection_snapshot(kColl, rev_text(1), "   ");
  auto bad_role = testing::collection_snapshot(kColl, rev_text(1));
  bad_role.role = "admin";
  // Being a tombstone does not exempt a snapshot from the role check.
  bad_role.deleted_at = 1;
  auto owner_member = testing::collection_snapshot(kColl, rev_text(1));
  owner_member.visibility = "shared";
  owner_member.owner_email = "a@x.io";
  // The owner and the member differ only in case, so the clash shows once the addresses are
  // lowercased.
  owner_member.members = {{"A@x.io", "editor"}};
  // An empty name is accepted on a tombstone. That is why the last case below, where this one
  // stands ahead of bad_name, reports bad_name.
  auto empty_tomb = testing::collection_snapshot(kColl, rev_text(1), "");
  empty_tomb.deleted_at = 1;

  // Starts from a valid live snapshot and spoils it with one edit, so each case fails for a single
  // reason.
  auto bad_copy = [](auto edit) {
    auto s = testing::live_snapshot(kId, rev_text(1));
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<model::ItemSnapshot> copies;
    std::vector<model::CollectionSnapshot> collections;
    std::string message;
  } cases[] = {
      {"copy id", {bad_copy([](auto& s) { s.id = "short"; })}, {}, "Invalid copy ID"},
      {"copy rev", {bad_copy([](auto& s) { s.rev = "1-2-3"; })}, {}, "Invalid rev"},
      {"content type", {bad_copy([](auto& s) { s.content_type = "Text"; })}, {}, "Invalid content type"},
      {"sub type without type",
       {bad_copy([](auto& s) {
         // A subtype is refused when there is no content type for it to belong to.
         s.content_type.reset();
         s.sub_type = "json";
       })},
       {},
       "Invalid item subtype"},
      {"derivation", {bad_copy([](auto& s) { s.derivation_kind = "summary"; })}, {}, "Unknown derivation kind"},
      {"collection id", {bad_copy([](auto& s) { s.collection_id = "Default"; })}, {}, "Invalid collection"},
      {"collection name", {}, {bad_name}, "Invalid collection name"},
      {"tombstone role", {}, {bad_role}, "Invalid collection role"},
      {"owner as member", {}, {owner_member}, "Invalid collection members"},
      {"a collection is reported before any copy",
       {bad_copy([](auto& s) { s.id = "short"; })},
       {empty_tomb, bad_name},
       "Invalid collection name"},
  };
  // A long page whose last snapshot is the bad one.
  std::vector<model::ItemSnapshot> long_page;
  // With 300 valid copies ahead of the bad one, a store that wrote while it checked would leave
  // rows behind for the dump to show.
  for (int i = 0; i < 300; ++i) long_page.push_back(testing::live_snapshot(testing::item_id(500 + i), rev_text(i + 1)));
  long_page.push_back(bad_copy([](auto& s) { s.rev = ""; }));

  bind_account("u1");
  create_text(1, "local");
  reject("u1", kId, R"({"id":"x"})");
  // One dump serves all the cases, as none of them may change the database.
  const std::string before = testing::dump(conn());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store().apply_remote_with_removals(c.copies, c.collections, {kColl});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(400, c.message));
  }
  auto r = store().apply_remote_with_removals(long_page, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::invalid(400, "Invalid rev"));
  EXPECT_EQ(testing::dump(conn()), before);
}

// Unlike a failed check, this error comes up after the page has begun to write, so here the
// rollback has to restore everything.
TEST_F(RemoteApply, AFailureInsideTheTransactionLeavesEverything) {
  // A clock row, so the clock never has to read the planted revisions.
  create_text(5, "local");
  bind_account("u1");
  const std::string other = testing::item_id(2);
  plant(kId, rev_text(1));
  reject("u1", kId, R"({"id":"x"})");
  // The stored revision is read only when the pulled one must be compared with it. The first copy
  // is therefore already replaced when this one fails.
  plant(other, "garbage");
  const std::string before = testing::dump(conn());
  auto r = store().apply_remote_with_removals(
      {testing::live_snapshot(kId, rev_text(900)), testing::live_snapshot(other, rev_text(901))}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::corrupt("unreadable stored rev \"garbage\""));
  // The first copy's new row and the snapshot authorized on its rejected record have both been
  // undone.
  EXPECT_EQ(testing::dump(conn()), before);
  EXPECT_FALSE(conn().in_transaction());

  // Overridden by a rejected record, the same row is simply replaced.
  reject("u1", other, R"({"id":"y"})");
  // The override skips the comparison, so the unreadable revision is never parsed and even
  // revision 1 replaces the row.
  EXPECT_EQ(apply({testing::live_snapshot(other, rev_text(1))}).upserted_ids, std::vector<std::string>{other});

  // A stored collection revision that does not parse.
  plant_collection(kColl, "bad\nrev");
  auto c = store().apply_remote_with_removals({}, {testing::collection_snapshot(kColl, rev_text(2))}, {});
  ASSERT_FALSE(c);
  // The line break in the stored text is escaped in the message, which therefore stays on one
  // line.
  EXPECT_EQ(c.error(), StoreError::corrupt("unreadable stored collection rev \"bad\\nrev\""));

  // A pending value that is not an array of texts.
  exec(conn(), "INSERT INTO sync_state (key, value) VALUES ('pendingAssetCleanup', '[1]')");
  // Even an empty page reads the pending set, so a malformed value there fails the call.
  auto p = store().apply_remote_with_removals({}, {}, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), StoreError::Kind::Json);
}

TEST_F(RemoteApply, ABusyDatabaseIsAStorageError) {
  // Without a wait, a taken lock is reported at once and the test does not stall.
  ASSERT_TRUE(conn().busy_timeout(0));
  auto other = testing::connect(db_path());
  // SQLite lets only one connection hold the write lock, and this statement takes it at once. The
  // empty page below needs it too.
  exec(other, "BEGIN IMMEDIATE");
  auto r = store().apply_remote_with_removals({}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
  // Storage errors carry no status, unlike the refused pages with their 400.
  EXPECT_EQ(r.error().status(), std::nullopt);
  exec(other, "ROLLBACK");
}

// Not all empty values are stored alike: an empty file list, a JSON null and the collection
// "default" become NULL, while an empty key map stays '{}'.
TEST_F(RemoteApply, WrittenColumns) {
  exec(conn(), "INSERT INTO tags (name, created_at) VALUES ('old', 5)");
  // The time given to tags that the page creates. "old" exists already and keeps its 5, which
  // makes the expected text new77,old5.
  clock_->set(77);
  auto s = testing::live_snapshot(kId, rev_text(1));
  s.tags = {"old", "new"};
  s.files = std::vector<model::ItemFile>{};
  s.rich_content = base::json::Value(nullptr);
  s.asset_keys = model::AssetKeys{};
  s.collection_id = "default";
  apply({s});
  EXPECT_EQ(col("files_json"), std::nullopt);
  EXPECT_EQ(col("rich_content"), std::nullopt);
  EXPECT_EQ(col("asset_keys"), "{}");
  EXPECT_EQ(col("collection_id"), std::nullopt);
  EXPECT_EQ(text_of("SELECT group_concat(name || created_at, ',') FROM (SELECT * FROM tags ORDER BY name)"),
            "new77,old5");

  // Absent collectionId keeps the stored one; the links follow the last snapshot.
  exec(conn(), "UPDATE items SET collection_id = '" + kColl + "' WHERE id = '" + kId + "'");
  auto again = testing::live_snapshot(kId, rev_text(2));
  again.tags = {"third"};
  again.asset_keys = model::AssetKeys{{"b", "2"}, {"a", "1"}};
  apply({again});
  EXPECT_EQ(col("collection_id"), kColl);
  // The keys are written in sorted order, whatever order the snapshot listed them in.
  EXPECT_EQ(col("asset_keys"), R"({"a":"1","b":"2"})");
  // Links to "old" and "new" are gone: the tags of a snapshot replace the former ones and are not
  // merged with them.
  EXPECT_EQ(text_of("SELECT group_concat(tag) FROM item_tags WHERE item_id = '" + kId + "'"), "third");

  // A tombstone drops its keys and item source.
  auto tomb = testing::tombstone_snapshot(kId, rev_text(3));
  // The keys are put on the tombstone on purpose, to show that they are dropped even when the
  // snapshot carries some.
  tomb.asset_keys = model::AssetKeys{{"a", "1"}};
  apply({tomb});
  EXPECT_EQ(col("asset_keys"), std::nullopt);
  EXPECT_EQ(col("deleted_at"), "3000");
}

// Removing a collection deletes the copies in it, clears authorized snapshots of rejected records
// that concern it, and notes the deleted live copies for asset clean-up.
TEST_F(RemoteApply, RemovedCollectionsAndThePendingSet) {
  bind_account("u1");
  const std::string a = testing::item_id(3), b = testing::item_id(1), dead = testing::item_id(2);
  plant_collection(kColl, rev_text(1));
  plant(a, rev_text(1), false, kColl);
  plant(b, rev_text(1), false, kColl);
  plant(dead, rev_text(1), true, kColl);
  // Builds the JSON of a snapshot in the given collection; nullopt leaves it without one.
  auto snapshot_in = [](std::string id, std::optional<std::string> collection) {
    auto s = testing::live_snapshot(std::move(id), rev_text(1));
    s.collection_id = std::move(collection);
    return model::item_snapshot_to_json(s);
  };
  // Cleared through the recorded snapshot, through the authorized one, and
  // kept when neither points into the removed collection.
  const std::string r9 = testing::item_id(9), r8 = testing::item_id(8), r7 = testing::item_id(7);
  reject("u1", r9, snapshot_in(r9, kColl));
  reject("u1", r8, snapshot_in(r8, "elsewhere"));
  reject("u1", r7, snapshot_in(r7, std::nullopt));
  run_bound("UPDATE rejected_sync_items SET authorized_snapshot_json = ?1 WHERE item_id = ?2",
            {snapshot_in(r9, "elsewhere"), r9});
  run_bound("UPDATE rejected_sync_items SET authorized_snapshot_json = ?1 WHERE item_id = ?2",
            {snapshot_in(r8, kColl), r8});
  run_bound("UPDATE rejected_sync_items SET authorized_snapshot_json = ?1 WHERE item_id = ?2",
            {snapshot_in(r7, "elsewhere"), r7});
  // The set starts with one copy that is about to be deleted and one unrelated id, to show that
  // entries are merged without duplicates.
  exec(conn(), "INSERT INTO sync_state (key, value) VALUES ('pendingAssetCleanup', '[\"" + a + "\",\"zz\"]')");

  auto changes = apply({}, {}, {kColl});
  // The copy that was a tombstone already is neither reported here nor added to the pending set.
  EXPECT_EQ(changes.deleted_ids, (std::vector<std::string>{b, a}));
  EXPECT_EQ(changes.changed_collection_ids, std::vector<std::string>{kColl});
  EXPECT_EQ(item_count(), 0);
  EXPECT_EQ(text_of("SELECT group_concat(item_id, ',') FROM (SELECT item_id FROM rejected_sync_items WHERE "
                    "authorized_snapshot_json IS NOT NULL)"),
            r7);
  // Clearing touches only the authorized snapshot; all three rejected records remain.
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM rejected_sync_items"), 3);
  // The former entries and the deleted copies are joined, sorted, and `a` appears once.
  EXPECT_EQ(pending(), "[\"" + std::min(a, b) + "\",\"" + std::max(a, b) + "\",\"zz\"]");

  // A copy that is live again leaves the set, and an empty set is deleted,
  // also on an empty page.
  apply({testing::live_snapshot(a, rev_text(5)), testing::live_snapshot(b, rev_text(5))});
  // "zz" has no live copy and stays pending.
  EXPECT_EQ(pending(), "[\"zz\"]");
  exec(conn(), "UPDATE sync_state SET value = '[]' WHERE key = 'pendingAssetCleanup'");
  apply({});
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM sync_state WHERE key = 'pendingAssetCleanup'"), 0);

  // A removed id without a row still deletes the copies that name it.
  plant(testing::item_id(4), rev_text(1), false, kColl2);
  auto orphan = apply({}, {}, {kColl2});
  EXPECT_EQ(orphan.deleted_ids, std::vector<std::string>{testing::item_id(4)});
  // The collection had no row to change, so it is not reported, although its copy was deleted.
  EXPECT_TRUE(orphan.changed_collection_ids.empty());
  EXPECT_EQ(pending(), "[\"" + testing::item_id(4) + "\"]");
}

// A pulled revision may push this device's clock ahead by at most 5 minutes, 300,000 ms. Within
// that the clock follows it; beyond that the copy is stored unchanged but the clock stops at the
// ceiling.
class FarFuture : public RemoteApply {
 protected:
  static constexpr std::int64_t kT = 1'700'000'000'000;
  // Gives milliseconds, counter and device as one text, or "none" when there is no value to read.
  std::string clock_row() {
    return text_of("SELECT last_ms || ',' || counter || ',' || device_id FROM rev_clock").value_or("none");
  }
};

// 200,000 ms ahead is inside the bound, so the clock takes over the revision whole, with its
// counter 3 and the other device's id.
TEST_F(FarFuture, WithinTheBoundRevisionsAreObservedAsTheyAre) {
  clock_->set(kT);
  apply({testing::live_snapshot(kId, rev_text(kT + 200'000, 3))});
  EXPECT_EQ(clock_row(), std::to_string(kT + 200'000) + ",3," + std::string(testing::kOther));
  auto later = create_text(2, "after");
  // The wall clock is still 200 seconds behind, yet a copy created now must sort after the pulled
  // one.
  EXPECT_TRUE(Rev::compare(*Rev::parse(column(later.id, "rev").value()), *Rev::parse(rev_text(kT + 200'000, 3))) > 0);
}

TEST_F(FarFuture, BeyondTheBoundTheClockIsHeldAtTheCeiling) {
  clock_->set(kT);
  const std::string far = rev_text(9'999'999'999'999, 999'999);
  // The log goes into the fixture's own directory, where the test can read it back.
  auto logdir = std::filesystem::path(dir_.path()) / "log";
  ASSERT_TRUE(base::log::init(logdir));
  auto changes = apply({testing::live_snapshot(kId, far), testing::live_snapshot(testing::item_id(2), far)});
  EXPECT_EQ(changes.upserted_ids.size(), 2u);
  // Only the clock is held back; the copy keeps the revision it was pulled with.
  EXPECT_EQ(col("rev"), far);
  // A fresh store had no clock row; now it has one, so creates never fall
  // back to the far copy.
  EXPECT_EQ(clock_row(), std::to_string(kT + 300'000) + ",0," + std::string(kDevice));
  // The wall clock stays at kT, below the held clock, so these creates must find their revisions
  // from the held clock and keep succeeding.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(store().create_item(testing::text_item(testing::item_id(10 + i), "x")));
  // Lines still buffered would be missing from the file read below.
  base::log::flush();
  std::ifstream in(logdir / base::log::kFileName);
  std::stringstream log;
  log << in.rdbuf();
  // The 2 in brackets counts the far copies on the page, and the revision text shows the ceiling
  // with counter 0 under this device's id.
  const std::string line = "Pulled revisions lie more than 5 minutes ahead of this device's clock (2); the "
                           "revision clock was held at " + Rev{std::string(kDevice), kT + 300'000, 0}.text();
  EXPECT_NE(log.str().find(line), std::string::npos) << log.str();
  // The first and the last match are the same, so the page warned once, not once for each copy,
  // and the creates added no further line.
  EXPECT_EQ(log.str().find(line), log.str().rfind(line));
  base::log::shutdown();
}

}  // namespace
}  // namespace tandrill::store
