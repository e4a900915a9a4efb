// Sync state, outgoing snapshots and the local change feed.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "sync_support.hpp"
#include "tandrill/store/delete.hpp"
#include "tandrill/store/edit.hpp"

namespace tandrill::store {
namespace {

using testing::exec;
using testing::kDevice;
using testing::kOther;
using testing::query_int;
using testing::query_text;
using testing::rev_text;

// This list is kept by hand: a key missing here is left out of both the round trip and the reset
// check.
constexpr SyncStateKey kAllKeys[] = {SyncStateKey::BoundUserId, SyncStateKey::PullCursor,
                                     SyncStateKey::PushWatermark, SyncStateKey::PendingAssetCleanup,
                                     SyncStateKey::E2eeEpoch};

class SyncState : public testing::SyncFixture {};

TEST_F(SyncState, EveryKeyRoundTripsAndAResetClearsThemAll) {
  for (auto key : kAllKeys) {
    SCOPED_TRACE(std::string(sync_state_word(key)));
    // The result wraps an optional, so a key that was not set yet is a success without a value and
    // not an error.
    EXPECT_EQ(store().get_sync_state(key).value(), std::nullopt);
    ASSERT_TRUE(store().set_sync_state(key, "first"));
    // The second write has to replace the first. The row count below shows that it did not add
    // another row, which reading the value alone would not reveal.
    ASSERT_TRUE(store().set_sync_state(key, std::string("v-") + std::string(sync_state_word(key))));
    EXPECT_EQ(store().get_sync_state(key).value(), "v-" + std::string(sync_state_word(key)));
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM sync_state WHERE key = '" +
                                    std::string(sync_state_word(key)) + "'"),
              1);
  }
  // The empty text is a value, not the absence of one.
  ASSERT_TRUE(store().set_sync_state(SyncStateKey::PullCursor, ""));
  EXPECT_EQ(store().get_sync_state(SyncStateKey::PullCursor).value(), std::optional<std::string>(""));
  ASSERT_TRUE(store().set_sync_state(SyncStateKey::PullCursor, std::nullopt));
  EXPECT_EQ(store().get_sync_state(SyncStateKey::PullCursor).value(), std::nullopt);
  // Deleting a key without a row is fine.
  ASSERT_TRUE(store().set_sync_state(SyncStateKey::PullCursor, std::nullopt));

  // The loop left values under the other keys, so the reset has something to clear; PullCursor was
  // already removed just above.
  ASSERT_TRUE(store().reset_all_preserving_recovery(true));
  for (auto key : kAllKeys) EXPECT_EQ(store().get_sync_state(key).value(), std::nullopt);
}

TEST(SyncTables, VersionTenRejectedRowsSurviveTheMigration) {
  testing::TempDir dir;
  const auto path = dir / "tandrill.db";
  testing::build_version(path, 10);
  {
    // The block ends this connection before the store opens the same file and migrates it.
    auto conn = testing::connect(path);
    exec(conn,
         "INSERT INTO rejected_sync_items (user_id, item_id, snapshot_json, reason, recorded_at, "
         "asset_item_id) VALUES ('u1', 'a', '{}', 'forbidden', 5, 'dir'), ('u2', 'b', '{}', "
         "'too_large', 6, NULL)");
  }
  auto store = testing::open_store(path);
  auto& conn = store.connection();
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 18);
  // The ifnull calls keep the rows visible: in SQLite, joining text with NULL gives NULL, and
  // group_concat skips NULLs. The '-' stands for a missing asset_item_id, and the final NULL shows
  // that old rows have no authorized_snapshot_json.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(user_id || item_id || reason || recorded_at || "
                             "ifnull(asset_item_id, '-') || ifnull(authorized_snapshot_json, 'NULL'), ' ') "
                             "FROM (SELECT * FROM rejected_sync_items ORDER BY user_id)"),
            "u1aforbidden5dirNULL u2btoo_large6-NULL");
  // The index is checked separately because SQLite drops a table's indexes together with the
  // table, so rows could survive a rebuild that loses it.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                            "'rejected_sync_items_by_user' AND tbl_name = 'rejected_sync_items'"),
            1);
  // The table still cannot hold this reason.
  auto r = conn.exec(
      "INSERT INTO rejected_sync_items (user_id, item_id, snapshot_json, reason, recorded_at) "
      "VALUES ('u1', 'c', '{}', 'stale_key', 1)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
  // The message is searched for a part, as SQLite adds the failed constraint after these words.
  EXPECT_NE(r.error().message().find("CHECK constraint failed"), std::string::npos) << r.error().message();
}

// ---------------------------------------------------------------------------
// Snapshots of stored rows.

RawRow copy_row() {
  // This is the smallest live text copy the cases start from. Optional columns stay unset, so an
  // edit in a case shows its effect alone.
  RawRow row;
  row.id = "itemAAAAAAAAAAAAAAAAA";
  row.source = "clipboard";
  row.text = "hello";
  row.content_type = "text";
  row.created_at = 1;
  row.updated_at = 2;
  row.rev = rev_text(3, 0, kDevice);
  row.effective_collection = "default";
  return row;
}

TEST(Snapshots, CopyRowsConvertByteExactly) {
  // The revision is fixed-width text: time 3 is padded to 13 digits and counter 0 to 6, followed
  // by the device id.
  const std::string head =
      R"({"id":"itemAAAAAAAAAAAAAAAAA","rev":"0000000000003-000000-devAAAAAAAAAAAAAAAAAA",)";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(RawRow&);
    std::vector<std::string> tags;
    // The texts are compared byte for byte, so key order matters, and so does the difference
    // between a null and an absent key. Unset columns are written as null, but assetKeys is left
    // out when its column is NULL and written as {} when the column holds an empty object.
    std::string json;
  } cases[] = {
      {"no collection gives default", [](RawRow&) {}, {"a", "b"},
       head + R"("deletedAt":null,"source":"clipboard","text":"hello","image":null,"contentType":"text",)"
              R"("subType":null,"files":null,"derivationKind":null,"sourceItemId":null,"sourceLanguage":null,)"
              R"("targetLanguage":null,"sourceApp":null,"itemSource":null,"codeLanguage":null,)"
              R"("richContent":null,"createdAt":1,"updatedAt":2,"tags":["a","b"],"collectionId":"default",)"
              R"("contributorEmail":null})"},
      {"a tombstoned collection's id is kept, keys and JSON columns parse",
       [](RawRow& r) {
         // The two collection columns disagree on purpose: the snapshot must carry collection_id
         // and not the effective one, which would move the copy to "default".
         r.effective_collection = "default";
         r.collection_id = "collAAAAAAAAAAAAAAAAA";
         // Asset keys come out sorted, a before z, and the blank after the object is accepted.
         r.asset_keys = R"({"z":"2","a":"1"} )";
         // An empty list stays an empty list in the snapshot and does not become null.
         r.files_json = "[]";
         // Unlike asset keys, rich content keeps the order in which its keys were stored, b before
         // a.
         r.rich_content = R"({"b":1,"a":[true]})";
         // The stored app has no icon, and the snapshot adds iconPng as null.
         r.source_app = R"({"id":"org.x","name":"X"})";
         r.contributor_email = "a@b.c";
       },
       {},
       head + R"("deletedAt":null,"source":"clipboard","text":"hello","image":null,"contentType":"text",)"
              R"("subType":null,"files":[],"derivationKind":null,"sourceItemId":null,"sourceLanguage":null,)"
              R"("targetLanguage":null,"sourceApp":{"id":"org.x","name":"X","iconPng":null},"itemSource":null,)"
              R"("codeLanguage":null,"richContent":{"b":1,"a":[true]},"assetKeys":{"a":"1","z":"2"},)"
              R"("createdAt":1,"updatedAt":2,"tags":[],"collectionId":"collAAAAAAAAAAAAAAAAA",)"
              R"("contributorEmail":"a@b.c"})"},
      {"empty asset keys", [](RawRow& r) { r.asset_keys = "{}"; }, {},
       head + R"("deletedAt":null,"source":"clipboard","text":"hello","image":null,"contentType":"text",)"
              R"("subType":null,"files":null,"derivationKind":null,"sourceItemId":null,"sourceLanguage":null,)"
              R"("targetLanguage":null,"sourceApp":null,"itemSource":null,"codeLanguage":null,)"
              R"("richContent":null,"assetKeys":{},"createdAt":1,"updatedAt":2,"tags":[],)"
              R"("collectionId":"default","contributorEmail":null})"},
      {"a tombstone ignores a bad item source",
       [](RawRow& r) {
         r.deleted_at = 9;
         r.text.reset();
         r.content_type.reset();
         // On a deleted copy the unreadable column comes out as null. A live copy with such a
         // column fails to convert, as the next test shows.
         r.item_source = "not json";
       },
       {},
       head + R"("deletedAt":9,"source":"clipboard","text":null,"image":null,"contentType":null,)"
              R"("subType":null,"files":null,"derivationKind":null,"sourceItemId":null,"sourceLanguage":null,)"
              R"("targetLanguage":null,"sourceApp":null,"itemSource":null,"codeLanguage":null,)"
              R"("richContent":null,"createdAt":1,"updatedAt":2,"tags":[],"collectionId":"default",)"
              R"("contributorEmail":null})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawRow row = copy_row();
    c.edit(row);
    // Tags are passed in beside the row and appear in the given order.
    auto s = to_snapshot(std::move(row), c.tags);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(model::item_snapshot_to_json(*s), c.json);
  }
}

TEST(Snapshots, BrokenCopyColumnsFailWithTheFirstError) {
  struct Case {
    const char* name;
    void (*edit)(RawRow&);
    StoreError::Kind kind;
    std::string prefix;
  } cases[] = {
      {"files_json before rich_content",
       [](RawRow& r) {
         // Both columns are broken here, and the error must be the one for files_json: an object
         // where a list is expected. With the order of conversion swapped, the unfinished
         // rich_content would be reported first.
         r.files_json = "{}";
         r.rich_content = "{";
       },
       StoreError::Kind::Json, "json error: invalid type: map"},
      {"rich_content trailing text", [](RawRow& r) { r.rich_content = "{} x"; }, StoreError::Kind::Json,
       "json error: trailing characters"},
      {"live item source unreadable", [](RawRow& r) { r.item_source = "nope"; }, StoreError::Kind::Json,
       "json error: "},
      {"asset key values must be text", [](RawRow& r) { r.asset_keys = R"({"a":1})"; },
       StoreError::Kind::Json, "json error: invalid type: integer `1`"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawRow row = copy_row();
    c.edit(row);
    auto s = to_snapshot(std::move(row), {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), c.kind);
    // Just the beginning of the message is compared, so details after it, such as a position, are
    // not pinned down.
    EXPECT_TRUE(s.error().display().starts_with(c.prefix)) << s.error().display();
  }
}

CollectionRow collection_row() {
  // Colour, icon, owner, can_manage and audience are left unset, so the first case below shows
  // what their absence turns into.
  CollectionRow row;
  row.id = "collAAAAAAAAAAAAAAAAA";
  row.name = "Work";
  row.created_at = 1;
  row.updated_at = 2;
  row.rev = rev_text(4, 0, kDevice);
  row.visibility = "shared";
  row.role = "owner";
  row.members_json = R"([{"email":"m@x.io","role":"editor"}])";
  return row;
}

TEST(Snapshots, CollectionRowsConvertByteExactly) {
  const std::string head = R"({"id":"collAAAAAAAAAAAAAAAAA","rev":"0000000000004-000000-devAAAAAAAAAAAAAAAAAA",)";
  // can_manage has three outcomes: NULL stays null, 0 is false and a non-zero value such as 2 is
  // true. A missing colour becomes violet, while a missing icon leaves its key out altogether.
  struct Case {
    const char* name;
    void (*edit)(CollectionRow&);
    std::string json;
  } cases[] = {
      {"NULL colour is violet, no icon, can_manage NULL", [](CollectionRow&) {},
       head + R"("deletedAt":null,"name":"Work","color":"violet","ownerId":null,"ownerEmail":null,)"
              R"("visibility":"shared","role":"owner","canManage":null,"audience":null,)"
              R"("members":[{"email":"m@x.io","role":"editor"}],"createdAt":1,"updatedAt":2})"},
      {"can_manage 2", [](CollectionRow& r) { r.can_manage = 2; },
       head + R"("deletedAt":null,"name":"Work","color":"violet","ownerId":null,"ownerEmail":null,)"
              R"("visibility":"shared","role":"owner","canManage":true,"audience":null,)"
              R"("members":[{"email":"m@x.io","role":"editor"}],"createdAt":1,"updatedAt":2})"},
      {"can_manage 0", [](CollectionRow& r) { r.can_manage = 0; },
       head + R"("deletedAt":null,"name":"Work","color":"violet","ownerId":null,"ownerEmail":null,)"
              R"("visibility":"shared","role":"owner","canManage":false,"audience":null,)"
              R"("members":[{"email":"m@x.io","role":"editor"}],"createdAt":1,"updatedAt":2})"},
      {"a tombstone carries every field",
       [](CollectionRow& r) {
         // Deleting does not blank a collection: name, owner, audience and members are still
         // written next to deletedAt.
         r.deleted_at = 7;
         r.color = "teal";
         r.icon = "book-open";
         r.owner_id = "u1";
         r.owner_email = "o@x.io";
         r.role = "viewer";
         r.can_manage = 1;
         r.audience_json = R"({"kind":"org","role":"viewer","groupIds":["g"],"groupNames":["G"]})";
       },
       head + R"("deletedAt":7,"name":"Work","color":"teal","icon":"book-open","ownerId":"u1",)"
              R"("ownerEmail":"o@x.io","visibility":"shared","role":"viewer","canManage":true,)"
              R"("audience":{"kind":"org","role":"viewer","groupIds":["g"],"groupNames":["G"]},)"
              R"("members":[{"email":"m@x.io","role":"editor"}],"createdAt":1,"updatedAt":2})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionRow row = collection_row();
    c.edit(row);
    auto s = to_collection_snapshot(std::move(row));
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(model::collection_snapshot_to_json(*s), c.json);
  }

  CollectionRow upper = collection_row();
  // Colours are matched with their case. An unknown one is reported as corrupt data and does not
  // fall back to violet, which is used for NULL alone.
  upper.color = "Blue";
  EXPECT_EQ(to_collection_snapshot(upper).error(), StoreError::corrupt("unknown collection color Blue"));
  CollectionRow icon = collection_row();
  icon.icon = "house";
  EXPECT_EQ(to_collection_snapshot(icon).error(), StoreError::corrupt("unknown collection icon house"));
}

// ---------------------------------------------------------------------------
// The change feed.

class Feed : public testing::SyncFixture {
 protected:
  model::ChangesPage page(std::optional<std::string> after, std::int64_t limit) {
    auto p = store().changes_since(after, limit);
    // A failed page throws, so tests that expect an error call changes_since directly.
    if (!p) throw std::runtime_error(p.error().display());
    return std::move(*p);
  }
};

TEST_F(Feed, MergesCopiesAndCollectionsInRevisionOrder) {
  const std::string r1 = rev_text(100, 0, kDevice);
  const std::string r2 = rev_text(200, 0, kDevice);
  const std::string r3 = rev_text(300, 0, kDevice);
  plant(testing::item_id(1), r1);
  plant_collection("collAAAAAAAAAAAAAAAAA", r2);
  // Deleted copies belong in the feed too, with their deletion time set, since otherwise another
  // device could not learn of the deletion.
  plant(testing::item_id(3), r3, /*deleted=*/true);
  // Newer than all, but another device's: never pushed back.
  plant(testing::item_id(4), rev_text(900));
  plant_collection("collBBBBBBBBBBBBBBBBB", rev_text(901));

  // The limit covers both kinds together: one copy and one collection fill a page of 2.
  auto first = page(std::nullopt, 2);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].rev, r1);
  ASSERT_EQ(first.collections.size(), 1u);
  EXPECT_EQ(first.collections[0].rev, r2);
  // The page is full and r3 is still waiting, so next stops at the last revision handed out. The
  // clock's revision, 900 or later, would skip r3 on the next call.
  EXPECT_EQ(first.next, r2);

  auto second = page(first.next, 2);
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].id, testing::item_id(3));
  EXPECT_EQ(second.items[0].deleted_at, 5);
  EXPECT_TRUE(second.collections.empty());
  // Not full: the clock's current revision, which is the other device's
  // newest copy here since the planted rows never moved the clock.
  EXPECT_EQ(second.next, store().rev_clock().current_text(conn()).value());
}

TEST_F(Feed, AFullPageWithoutMoreGivesTheClock) {
  // Two copies exactly fill the limit of 2. A full page alone does not mean that more follows, so
  // next is the clock's revision here and not simply the last copy's.
  create_text(1, "a");
  create_text(2, "b");
  auto p = page(std::nullopt, 2);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.next, store().rev_clock().current_text(conn()).value());
  // Asking again from that point gives an empty page with the same cursor. The randomised test
  // below relies on this to know when it is done.
  EXPECT_EQ(page(p.next, 5), (model::ChangesPage{{}, {}, p.next}));
}

TEST_F(Feed, EmptyStoreAndTheLimitAndCursorChecks) {
  // Without a revision to point to, next is null and the caller starts from the beginning again.
  EXPECT_EQ(model::changes_page_reply(page(std::nullopt, 10)), R"({"items":[],"collections":[],"next":null})");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  create_text(1, "a");
  // With the largest limit there is, limit + 1 would overflow, and the page must still come back
  // with its one copy.
  EXPECT_EQ(page(std::nullopt, max).items.size(), 1u);

  // The dump is compared after the refused calls to show that they wrote nothing.
  const auto before = testing::dump(conn());
  struct Case {
    std::optional<std::string> after;
    std::int64_t limit;
    std::string message;
  } cases[] = {
      {std::nullopt, 0, "Invalid limit"},
      {"garbage", -5, "Invalid limit"},
      {"", 1, "Invalid rev"},
      {"0000000000001-000000-", 1, "Invalid rev"},
      {"000000000001-0000000-dev", 1, "Invalid rev"},
  };
  for (auto& c : cases) {
    auto r = store().changes_since(c.after, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(400, c.message));
  }
  EXPECT_EQ(testing::dump(conn()), before);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Feed, AnUnconvertibleRowStopsTheFeedThere) {
  create_text(1, "a");
  // Plain SQL is used to put an object where the file list belongs, the same break as in the
  // snapshot test above.
  exec(conn(), "UPDATE items SET files_json = '{}' WHERE id = '" + testing::item_id(1) + "'");
  auto r = store().changes_since(std::nullopt, 10);
  // The whole call fails instead of skipping the row: a cursor moved past it would lose the change
  // without a trace.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Json);
  // The read must close its transaction on the error path as well.
  EXPECT_FALSE(conn().in_transaction());
}

// Local creates, edits and deletes interleaved with pages of random size:
// the pages together see every copy with its final revision, none lost.
TEST_F(Feed, RandomisedPagingLosesNothing) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(20240611);
  std::map<std::string, std::string> expected;  // id -> final rev
  std::map<std::string, std::string> seen;
  std::vector<std::string> live;
  std::optional<std::string> cursor;
  int next_id = 0;
  auto drain = [&](std::int64_t limit) {
    auto p = page(cursor, limit);
    // Copies and collections together must stay within the limit.
    EXPECT_LE(static_cast<std::int64_t>(p.items.size() + p.collections.size()), limit);
    std::optional<std::string> last;
    for (auto& s : p.items) {
      if (last) {
        // Revisions can be compared as text because their number fields have a fixed width. Strict
        // order also rules out the same revision twice on a page.
        EXPECT_LT(*last, s.rev);
      }
      last = s.rev;
      // A copy edited after it was handed out comes again with a newer revision, which replaces
      // the older one here.
      seen[s.id] = s.rev;
    }
    cursor = p.next;
  };
  for (int step = 0; step < 400; ++step) {
    // Ten outcomes split the steps: 0 to 3 create, 4 to 6 edit, 7 deletes, and 8 and 9 read a
    // page. With no live copy left, the step creates one whatever was drawn.
    const int action = static_cast<int>(rng() % 10);
    // The clock moves on by one millisecond every four steps, plus a random 0 to 2, so it can
    // stand still or go back. At steps 8 and 9, for example, it may read 4 and then 2 above the
    // base. Revisions must keep rising all the same, or a change would land behind the cursor.
    clock_->set(1'700'000'000'000 + static_cast<std::int64_t>(rng() % 3) + step / 4);
    if (action < 4 || live.empty()) {
      auto item = create_text(next_id, "t" + std::to_string(next_id));
      ++next_id;
      live.push_back(item.id);
    } else if (action < 7) {
      const auto& id = live[rng() % live.size()];
      ASSERT_TRUE(store().update_item(id, "edited " + std::to_string(step)));
    } else if (action < 8) {
      const std::size_t at = rng() % live.size();
      model::DeleteArgs args;
      args.item_ids = {live[at]};
      ASSERT_TRUE(store().delete_with_changes(args));
      // The deleted id leaves the list so that later steps do not edit or delete it again; its row
      // stays in the table and is still expected in the feed.
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      drain(1 + static_cast<std::int64_t>(rng() % 7));
    }
  }
  // The remaining changes are read until the cursor stops moving. At most 400 copies exist, so
  // 1000 rounds are enough even for pages of one.
  for (int guard = 0; guard < 1000; ++guard) {
    auto before = cursor;
    drain(1 + static_cast<std::int64_t>(rng() % 7));
    if (cursor == before) break;
  }
  auto all = sql::Statement::prepare(conn(), "SELECT id, rev FROM items");
  ASSERT_TRUE(all);
  while (*all->step()) expected[all->column_text(0)] = all->column_text(1);
  // Equality works both ways: a missing copy, a stale revision or an id unknown to the table would
  // each fail. The table's rows include the deleted copies.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tandrill::store
