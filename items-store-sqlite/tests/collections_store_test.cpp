// Collection operations and moving copies, against a real file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrill/store/collections.hpp"
#include "write_support.hpp"

namespace tandrill::store {
namespace {

using model::CollectionMember;
using model::CollectionSettings;
using testing::exec;
using testing::query_int;
using testing::query_text;

// The ids are padded to 21 characters. CreateRefusals shows that one of 20 is turned down with
// "Invalid collection".
constexpr std::string_view kC1 = "col1_________________";
constexpr std::string_view kC2 = "col2_________________";
constexpr std::string_view kC3 = "col3_________________";

// Refusals are tested by comparing a text picture of the tables from before and after the call, so
// a test need not know which column a faulty call might have touched.
class CollectionStoreTest : public testing::WriteFixture {
 protected:
  // Every row of collections, items and rev_clock, column by column.
  std::string dump() {
    // quote() writes NULL as a word. Without it a single NULL column would turn the whole || chain
    // into NULL, and group_concat skips NULLs, so changes in that row would go unseen.
    return query_text(conn(),
                      "SELECT group_concat(x, char(10)) FROM (SELECT quote(id) || quote(name) || "
                      "quote(color) || quote(created_at) || quote(updated_at) || quote(rev) || "
                      "quote(deleted_at) || quote(icon) || quote(owner_id) || quote(owner_email) || "
                      "quote(visibility) || quote(role) || quote(members_json) || quote(can_manage) || "
                      "quote(audience_json) AS x FROM collections UNION ALL SELECT quote(id) || "
                      "quote(text) || quote(updated_at) || quote(rev) || quote(deleted_at) || "
                      "quote(collection_id) FROM items UNION ALL SELECT quote(last_ms) || "
                      "quote(counter) || quote(device_id) FROM rev_clock)")
        .value_or("");
  }

  // Runs a call that must be refused and checks that nothing changed.
  template <class F>
  void expect_refused(const char* what, F call, const StoreError& want) {
    // The dump includes rev_clock, so a call that draws a revision number and then fails without
    // giving it back is caught as well.
    const std::string before = dump();
    auto r = call();
    // A failed ASSERT leaves only this helper, so a calling loop goes on with its next case.
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), want) << what << ": " << r.error();
    EXPECT_EQ(dump(), before) << what;
  }

  // ASSERT macros work only in functions returning void. This one returns the collection, so a
  // failed setup throws, which GoogleTest reports as a failure of the test.
  model::Collection create(std::string_view id, CollectionSettings s) {
    auto r = store().create_collection_with_settings(id, s);
    if (!r) throw std::runtime_error("create collection: " + r.error().display());
    return *r;
  }
  // The other settings stay unset. On create they get defaults, and on update they leave the
  // stored values as they are.
  CollectionSettings named(std::string name) {
    CollectionSettings s;
    s.name = std::move(name);
    return s;
  }
  std::string rev_of(std::string_view table, std::string_view id) {
    return query_text(conn(), "SELECT rev FROM " + std::string(table) + " WHERE id = '" + std::string(id) + "'")
        .value_or("");
  }
};

StoreError invalid(std::uint16_t status, const char* message) { return StoreError::invalid(status, message); }

// The input has stray blanks and capitals on purpose: the name is trimmed, addresses are trimmed
// and lowercased, and members stay in input order, zed before amy. No color is given, so violet
// appears, and both times are the clock's single reading.
TEST_F(CollectionStoreTest, CreateWritesTheRowAndReadsItBack) {
  CollectionSettings s = named("  Work  ");
  s.visibility = "shared";
  s.members = std::vector<CollectionMember>{{" Zed@X.org", "viewer"}, {"amy@x.org", "editor"}};
  s.owner_email = "Me@X.org";
  s.icon = model::CollectionIcon::Star;
  auto c = create(kC1, s);
  EXPECT_EQ(model::collection_to_json(c),
            R"({"id":"col1_________________","name":"Work","color":"violet","icon":"star","ownerId":null,)"
            R"("ownerEmail":"me@x.org","visibility":"shared","role":"owner","members":[{"email":"zed@x.org",)"
            R"("role":"viewer"},{"email":"amy@x.org","role":"editor"}],"createdAt":1700000000000,)"
            R"("updatedAt":1700000000000})");
  // The column itself holds the normalised addresses, so the cleaning happens before the write and
  // not just when the row is read.
  EXPECT_EQ(query_text(conn(), "SELECT members_json FROM collections"),
            R"([{"email":"zed@x.org","role":"viewer"},{"email":"amy@x.org","role":"editor"}])");

  // From here a new collection takes the bound account as its owner; the one created before has a
  // null ownerId.
  bind_account("user-7");
  CollectionSettings p = named("Private");
  p.members = std::vector<CollectionMember>{{"a@b", "editor"}};
  auto bound = create(kC2, p);
  EXPECT_EQ(bound.owner_id, "user-7");
  EXPECT_FALSE(bound.icon);
  EXPECT_EQ(bound.color, model::CollectionColor::Violet);
  // No visibility was given, so the collection is private and the member passed in is dropped.
  EXPECT_EQ(query_text(conn(), "SELECT members_json FROM collections WHERE id = 'col2_________________'"), "[]");
}

TEST_F(CollectionStoreTest, CreateRefusals) {
  create(kC1, named("a"));
  // A deleted collection still occupies its id, so creating it again gives 409. A deleted copy
  // differs: create_item accepts its id again.
  collection(kC2, "owner", /*deleted=*/true);
  // One of these characters is a single code point but four UTF-8 bytes and two UTF-16 units.
  // Fifty make 200 bytes or 100 units and pass, while 51 fail, so the name limit of 50 counts code
  // points.
  const std::string astral50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xf0\x9f\x98\x80";
    return s;
  }();
  EXPECT_TRUE(store().create_collection_with_settings(kC3, named(astral50)));

  // The owner and the member differ only in case, so they are the same address once normalised.
  CollectionSettings bad_member = named("x");
  bad_member.visibility = "shared";
  bad_member.members = std::vector<CollectionMember>{{"me@x.org", "editor"}};
  bad_member.owner_email = "ME@x.org";
  struct Case {
    const char* what;
    std::string id;
    CollectionSettings settings;
    StoreError want;
  } cases[] = {
      {"live id", std::string(kC1), named("b"), invalid(409, "Collection already exists")},
      {"tombstoned id", std::string(kC2), named("b"), invalid(409, "Collection already exists")},
      {"20-character id", "col4________________", named("b"), invalid(400, "Invalid collection")},
      {"no name", "col5_________________", CollectionSettings{}, invalid(400, "Invalid collection name")},
      {"spaces only", "col5_________________", named(" \t "), invalid(400, "Invalid collection name")},
      {"51 astral characters", "col5_________________", named(astral50 + "\xf0\x9f\x98\x80"),
       invalid(400, "Invalid collection name")},
      {"owner among members", "col5_________________", bad_member, invalid(400, "Invalid collection members")},
  };
  for (const auto& c : cases) {
    expect_refused(c.what, [&] { return store().create_collection_with_settings(c.id, c.settings); }, c.want);
  }
}

// The steps build on each other: the collection starts out shared with one member, has its stored
// list damaged and emptied, then turns private. Moving a step changes what the later ones start
// from.
TEST_F(CollectionStoreTest, UpdateAndRename) {
  CollectionSettings s = named("a");
  s.visibility = "shared";
  s.members = std::vector<CollectionMember>{{"bo@x.org", "editor"}};
  s.color = model::CollectionColor::Teal;
  create(kC1, s);
  const std::string first_rev = rev_of("collections", kC1);

  clock_->set(1'700'000'000'500);
  // Renaming to the name it already has still counts as a write: updated_at moves on and the row
  // gets a new revision, while created_at stays.
  auto same = store().rename_collection(kC1, "a");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->updated_at, 1'700'000'000'500);
  EXPECT_EQ(same->created_at, 1'700'000'000'000);
  EXPECT_NE(rev_of("collections", kC1), first_rev);

  clock_->set(1'700'000'000'600);
  const std::string before_empty = rev_of("collections", kC1);
  // An update with nothing set keeps the stored color and members, but still stamps a new time and
  // revision.
  auto empty = store().update_collection(kC1, CollectionSettings{});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->color, model::CollectionColor::Teal);
  EXPECT_EQ(empty->members, (std::vector<CollectionMember>{{"bo@x.org", "editor"}}));
  EXPECT_EQ(empty->updated_at, 1'700'000'000'600);
  EXPECT_NE(rev_of("collections", kC1), before_empty);

  // The stored members are checked again: an owner address that is one of
  // them now fails, and so does a stored list that no longer reads as valid.
  CollectionSettings owner;
  owner.owner_email = "BO@x.org";
  expect_refused("owner joins members", [&] { return store().update_collection(kC1, owner); },
                 invalid(400, "Invalid collection members"));
  // Written straight to the table, since the store's own calls refuse such an address.
  exec(conn(), R"(UPDATE collections SET members_json = '[{"email":"bad","role":"editor"}]')");
  expect_refused("stored members no longer pass", [&] { return store().update_collection(kC1, CollectionSettings{}); },
                 invalid(400, "Invalid collection email"));
  // With the bad address gone, the updates below get past the member check again.
  exec(conn(), "UPDATE collections SET members_json = '[]'");

  CollectionSettings priv;
  // Turning private empties the member list even though the same call supplies a member.
  priv.visibility = "private";
  priv.members = std::vector<CollectionMember>{{"a@b", "viewer"}};
  auto p = store().update_collection(kC1, priv);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->members.empty());
  EXPECT_EQ(p->role, "owner");

  collection(kC2, "editor");
  collection(kC3, "owner", /*deleted=*/true);
  // Used on two collections to show the order of the checks: where the role is editor the 404
  // comes first, and on the owned one the same settings get as far as the visibility check and
  // give 400.
  CollectionSettings bad_visibility;
  bad_visibility.visibility = "secret";
  struct Case {
    const char* what;
    std::string id;
    CollectionSettings settings;
    StoreError want;
  } cases[] = {
      {"editor role, before the settings", std::string(kC2), bad_visibility, invalid(404, "Collection not found")},
      {"tombstone", std::string(kC3), named("b"), invalid(404, "Collection not found")},
      {"no row", "col9_________________", named("b"), invalid(404, "Collection not found")},
      {"bad id", "x", named("b"), invalid(400, "Invalid collection")},
      {"bad visibility", std::string(kC1), bad_visibility, invalid(400, "Invalid visibility")},
      {"blank name", std::string(kC1), named(""), invalid(400, "Invalid collection name")},
  };
  for (const auto& c : cases) {
    expect_refused(c.what, [&] { return store().update_collection(c.id, c.settings); }, c.want);
  }
  collection("col8_________________", "viewer");
  // Renaming needs the owner role just as updating does, and a viewer is told that the collection
  // does not exist rather than that it is read-only.
  expect_refused("rename by a viewer", [&] { return store().rename_collection("col8_________________", "z"); },
                 invalid(404, "Collection not found"));
  // A corrupt stored word fails the conversion and the update rolls back.
  exec(conn(), "UPDATE collections SET color = 'Blue' WHERE id = 'col1_________________'");
  const std::string before = dump();
  // Written out instead of using expect_refused, because this error is compared by its display
  // text and not with a StoreError value.
  auto corrupt = store().rename_collection(kC1, "new");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().display(), "corrupt store: unknown collection color Blue");
  EXPECT_EQ(dump(), before);
}

TEST_F(CollectionStoreTest, DeleteReleasesLiveCopies) {
  create(kC1, named("a"));
  std::vector<std::string> ids;
  for (int n = 1; n <= 4; ++n) {
    ids.push_back(create_text(n, "t" + std::to_string(n)).id);
    place(ids.back(), kC1);
  }
  // The second copy is deleted while it is in the collection. Deleting the collection then
  // releases ids[0], ids[2] and ids[3], and leaves the tombstone with its old collection_id and
  // revision.
  tombstone(ids[1]);
  const std::string deleted_rev = rev_of("items", ids[1]);
  const std::string kept_rev = rev_of("items", ids[0]);

  clock_->set(1'700'000'000'900);
  auto r = store().delete_collection(kC1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{ids[0], ids[2], ids[3]}));
  for (const auto& id : *r) EXPECT_EQ(column(id, "collection_id"), std::nullopt) << id;
  // Leaving the collection changes the copy's row, so it must get a new revision.
  EXPECT_NE(rev_of("items", ids[0]), kept_rev);
  EXPECT_EQ(column(ids[1], "collection_id"), std::string(kC1));
  EXPECT_EQ(rev_of("items", ids[1]), deleted_rev);
  EXPECT_EQ(query_int(conn(), "SELECT deleted_at FROM collections"), 1'700'000'000'900);
  // The deletion time goes to deleted_at alone; updated_at keeps the time of creation.
  EXPECT_EQ(query_int(conn(), "SELECT updated_at FROM collections"), 1'700'000'000'000);

  collection(kC2, "editor");
  // A second delete finds just the tombstone and is refused like an unknown collection. The word
  // "default" is not accepted as an id here, so it gives 400 instead of 404.
  struct Case {
    const char* what;
    std::string id;
    StoreError want;
  } cases[] = {
      {"second delete", std::string(kC1), invalid(404, "Collection not found")},
      {"editor role", std::string(kC2), invalid(404, "Collection not found")},
      {"bad id", "default", invalid(400, "Invalid collection")},
  };
  for (const auto& c : cases) expect_refused(c.what, [&] { return store().delete_collection(c.id); }, c.want);
}

// The order of creation is the reverse of what is expected, so it cannot pass by accident. The row
// from time 1000 comes first although it was created last. The two from time 2000 follow as "B"
// then "b", since their bytes are 0x42 and 0x62.
TEST_F(CollectionStoreTest, ListSkipsTombstonesAndOrdersByTimeThenIdBytes) {
  clock_->set(2000);
  create("b____________________", named("b"));
  create("B____________________", named("B"));
  clock_->set(1000);
  create("z____________________", named("z"));
  collection("a____________________", "owner", /*deleted=*/true);
  auto list = store().list_collections();
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& c : *list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z____________________", "B____________________", "b____________________"}));

  // One row that cannot be converted fails the whole list; it is not skipped.
  exec(conn(), "UPDATE collections SET icon = NULL, color = 'plaid' WHERE id = 'b____________________'");
  auto corrupt = store().list_collections();
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().display(), "corrupt store: unknown collection color plaid");
  EXPECT_EQ(corrupt.error().status(), std::nullopt);
}

TEST_F(CollectionStoreTest, ABusyDatabaseIsAStorageErrorAndChangesNothing) {
  auto other = testing::connect(db_path());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without having to write anything, so the
  // store's own write cannot start.
  exec(other, "BEGIN IMMEDIATE");
  const auto r = store().create_collection_with_settings(kC1, named("a"));
  // The lock is released before the first assertion, because a failed ASSERT would leave the test
  // at that point.
  exec(other, "ROLLBACK");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
  EXPECT_EQ(r.error().status(), std::nullopt);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM collections"), 0);
}

// ---------------------------------------------------------------------------

class MoveTest : public CollectionStoreTest {
 protected:
  // Rows and copies are planted in the constructor, which works because the base fixtures have the
  // store open by the time their own constructors end. A base that opened it in SetUp would be too
  // late.
  MoveTest() {
    collection(kOwned, "owner");
    collection(kOther, "owner");
    collection(kEditor, "editor");
    collection(kViewer, "viewer");
    // Deleted, and not ours to leave had it been live: a copy still naming it
    // is in "default" and needs no owner check.
    collection(kGone, "editor", /*deleted=*/true);
    // ids[0] to ids[3] are the copies "t1" to "t4", and they start out in "default".
    for (int n = 1; n <= 4; ++n) ids.push_back(create_text(n, "t" + std::to_string(n)).id);
  }
  StoreResult<model::MoveItemsResult> move(std::string target, std::vector<std::string> items) {
    model::MoveItemsArgs a;
    a.collection_id = std::move(target);
    a.item_ids = std::move(items);
    return store().move_items(a);
  }
  static std::string moved(const model::MoveItemsResult& r) { return model::move_items_result_to_json(r); }

  static constexpr std::string_view kOwned = "owned________________";
  static constexpr std::string_view kOther = "other________________";
  static constexpr std::string_view kEditor = "editor_______________";
  static constexpr std::string_view kViewer = "viewer_______________";
  static constexpr std::string_view kGone = "gone_________________";
  std::vector<std::string> ids;
};

TEST_F(MoveTest, MovesLiveCopiesOnceAndNamesWhereTheyWere) {
  // The four copies now stand for four states: ids[0] is in the default collection, ids[1] in an
  // owned one, ids[2] names a deleted one, and ids[3] is itself deleted.
  place(ids[1], kOwned);
  place(ids[2], kGone);  // counts as "default"
  tombstone(ids[3]);
  const std::string before = dump();
  // Both copies are already in "default", so the call succeeds, reports nothing and writes
  // nothing. Even the leftover name of the deleted collection in ids[2] stays in its row.
  auto none = move("default", {ids[0], ids[2]});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(moved(*none), R"({"moved":[]})");
  EXPECT_EQ(dump(), before);

  clock_->set(1'700'000'000'777);
  // Compared again after the move: a moved copy gets a new revision, but its updated_at and text
  // stay as they were.
  const std::string updated = query_text(conn(), "SELECT group_concat(updated_at || text) FROM items").value_or("");
  // Seven ids lead to three moves. A repeated id counts once, at its first place, and the unknown
  // id and the deleted copy are passed over without an error. What remains is ids[2], ids[0],
  // ids[1], and the result keeps that order.
  auto r = move(std::string(kOther),
                {ids[2], ids[0], "nope_________________", ids[2], ids[3], ids[1], ids[0]});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(moved(*r), "{\"moved\":[{\"itemId\":\"" + ids[2] + "\",\"collectionId\":\"default\"},{\"itemId\":\"" +
                           ids[0] + "\",\"collectionId\":\"default\"},{\"itemId\":\"" + ids[1] +
                           "\",\"collectionId\":\"owned________________\"}]}");
  for (int i : {2, 0, 1}) EXPECT_EQ(column(ids[i], "collection_id"), std::string(kOther));
  EXPECT_EQ(column(ids[3], "collection_id"), std::nullopt);
  // One millisecond for the call; counters rise in result order.
  std::vector<std::string> revs;
  for (int i : {2, 0, 1}) revs.push_back(rev_of("items", ids[i]));
  for (const auto& rev : revs) EXPECT_TRUE(rev.starts_with("1700000000777-")) << rev;
  EXPECT_LT(revs[0], revs[1]);
  EXPECT_LT(revs[1], revs[2]);
  EXPECT_EQ(query_text(conn(), "SELECT group_concat(updated_at || text) FROM items").value_or(""), updated);

  auto back = move("default", {ids[1]});
  ASSERT_TRUE(back) << back.error();
  // Being in "default" is stored as a NULL collection_id, not as the word.
  EXPECT_EQ(column(ids[1], "collection_id"), std::nullopt);
  // The editor role is enough to move a copy in, though Refusals shows that it is not enough to
  // move one out. The count is 1 because ids[3] is still deleted.
  auto into_editor = move(std::string(kEditor), {ids[3], ids[1]});
  ASSERT_TRUE(into_editor) << into_editor.error();
  EXPECT_EQ(into_editor->moved.size(), 1u);
}

TEST_F(MoveTest, Refusals) {
  place(ids[1], kEditor);
  // A collection without a row is treated differently from a deleted one: moving out of it gives
  // 404, while a copy naming a deleted collection can be moved as if it were in "default".
  place(ids[2], "ghost________________");
  std::vector<std::string> many(501, "x");
  // 500 exclusions are accepted and 501 are not. The accepted call also shows that excluded ids
  // need not be well formed, since "x" is no valid copy id.
  std::vector<std::string> five_hundred(500, "x");

  model::MoveItemsArgs too_many;
  too_many.collection_id = std::string(kOwned);
  too_many.excluded_item_ids = many;
  model::MoveItemsArgs bad_filter;
  bad_filter.collection_id = std::string(kOwned);
  bad_filter.filter = model::ItemsFilter{};
  // The id inside the filter is checked like the target's and gives the same error, although the
  // target here is valid.
  bad_filter.filter->collection = base::json::Value{{"id", "short"}};
  struct Case {
    const char* what;
    model::MoveItemsArgs args;
    StoreError want;
  } cases[] = {
      {"out of an editor collection", {std::string(kOwned), {ids[0], ids[1]}, {}, {}},
       invalid(403, "Only the collection owner can move a shared copy; copy it out instead")},
      {"out of an editor collection into default", {"default", {ids[0], ids[1]}, {}, {}},
       invalid(403, "Only the collection owner can move a shared copy; copy it out instead")},
      {"into a viewer collection", {std::string(kViewer), {ids[0]}, {}, {}}, invalid(403, "Collection is read-only")},
      {"into a deleted collection", {std::string(kGone), {ids[0]}, {}, {}}, invalid(404, "Collection not found")},
      {"into a collection with no row", {"ghost________________", {ids[0]}, {}, {}},
       invalid(404, "Collection not found")},
      {"out of a collection with no row", {std::string(kOwned), {ids[0], ids[2]}, {}, {}},
       invalid(404, "Collection not found")},
      {"bad target", {"Default", {ids[0]}, {}, {}}, invalid(400, "Invalid collection")},
      {"501 exclusions", too_many, invalid(413, "Too many excluded copy IDs")},
      {"bad collection in the filter", bad_filter, invalid(400, "Invalid collection")},
  };
  // A move is all or nothing. In the first case ids[0] could move by itself, but the refusal
  // caused by ids[1] must leave it where it was.
  for (const auto& c : cases) expect_refused(c.what, [&] { return store().move_items(c.args); }, c.want);

  model::MoveItemsArgs ok;
  ok.collection_id = std::string(kOwned);
  ok.excluded_item_ids = five_hundred;
  auto r = store().move_items(ok);  // no ids and no criteria: nothing moves
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->moved.empty());
}

// Three copies match the filter and one of them is excluded, so two move and ids[1] stays behind.
TEST_F(MoveTest, AFilterSelectsLessTheExcludedIds) {
  place(ids[0], kOwned);
  place(ids[1], kOwned);
  place(ids[2], kOwned);
  model::MoveItemsArgs a;
  a.collection_id = std::string(kOther);
  a.filter = model::ItemsFilter{};
  a.filter->collection = base::json::Value{{"id", std::string(kOwned)}};
  a.excluded_item_ids = {ids[1]};
  auto r = store().move_items(a);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->moved.size(), 2u);
  EXPECT_EQ(column(ids[1], "collection_id"), std::string(kOwned));
  for (const auto& m : r->moved) {
    // The result names the collection a copy came from, while the table already holds the target.
    EXPECT_EQ(m.collection_id, kOwned);
    EXPECT_EQ(column(m.item_id, "collection_id"), std::string(kOther));
  }
}

}  // namespace
}  // namespace tandrill::store
