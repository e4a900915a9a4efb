// Tags on a real store: the copy write check on every carrier, revisions
// only where a copy's tag set changed, rollback of every failure, byte
// identity of names, and the search index following the links.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tandrill/store/tags.hpp"
#include "write_support.hpp"

namespace tandrill::store::testing {
namespace {

// Fixture whose helpers read the outcome back after a call, so a test can compare what a tag
// operation left behind. The two helpers that run their own query or page request throw when it
// fails, so a broken read ends the test instead of passing for an empty answer.
class TagsTest : public WriteFixture {
 protected:
  // Revisions come back as strings, so the tests' greater-than checks compare them character by
  // character. A newer revision therefore has to sort after an older one as plain text.
  std::string rev(int n) { return column(item_id(n), "rev").value(); }
  std::vector<std::string> tags_of(int n) { return store().item_tags(item_id(n)).value(); }
  std::vector<std::string> all_tags() { return store().list_tags().value(); }
  // The SQL quote() turns a missing creation time into the text NULL. That keeps two cases apart:
  // nullopt means there is no tag of that name, while "NULL" means the tag exists without a
  // creation time. A stored integer comes back as its digits, such as "1700000000500".
  std::optional<std::string> created_at(std::string_view name) {
    auto stmt = sql::Statement::prepare(conn(), "SELECT quote(created_at) FROM tags WHERE name = ?1");
    if (!stmt || !stmt->bind_text(1, name)) throw std::runtime_error("prepare");
    auto row = stmt->step();
    // Two separate tests: the first is false when the step itself failed, the second when it
    // succeeded but found no row.
    if (!row || !*row) return std::nullopt;
    return stmt->column_text(0);
  }
  // Runs a ranked search through the store's public paging call and keeps the ids in page order.
  // The limit of 16 leaves ample room for the two copies the search test creates, so a missing id
  // is not a matter of paging.
  std::vector<std::string> search_ids(const std::string& text) {
    model::ItemsFilter filter;
    filter.search = text;
    model::PageRequest request;
    request.ranked_search = true;
    request.limit = 16;
    auto page = store().get_items_page(filter, request);
    if (!page) throw std::runtime_error(page.error().display());
    std::vector<std::string> out;
    for (const auto& item : page->items) out.push_back(item.id);
    return out;
  }
};

TEST_F(TagsTest, AttachAndDetachIssueARevisionOnlyWhenTheLinkChanged) {
  create_text(1, "one");
  // Kept to show at the end that attaching and detaching raise the revision but leave the copy's
  // own update time alone.
  const auto updated = column(item_id(1), "updated_at");
  auto before = rev(1);
  // Moving the clock before the attach makes the tag's creation time recognisable as the time of
  // that call.
  clock_->set(1'700'000'000'500);

  ASSERT_TRUE(store().attach_tag(item_id(1), "work"));
  EXPECT_EQ(tags_of(1), std::vector<std::string>{"work"});
  EXPECT_EQ(created_at("work"), "1700000000500");  // created by the attach, at the call's time
  auto first = rev(1);
  EXPECT_GT(first, before);

  // One snapshot serves the three calls that follow. Each must report success and still write
  // nothing, so repeating an attach or detach costs no revision.
  const auto state_after_attach = state();
  ASSERT_TRUE(store().attach_tag(item_id(1), "work"));  // already carried
  EXPECT_EQ(state(), state_after_attach);
  ASSERT_TRUE(store().detach_tag(item_id(1), "absent"));  // not carried
  // An empty name is simply a tag the copy does not carry, so detaching it succeeds. Attaching an
  // empty name is refused with a 400 instead.
  ASSERT_TRUE(store().detach_tag(item_id(1), ""));
  EXPECT_EQ(state(), state_after_attach);

  // Creating is strict where attaching is lenient: attach reuses an existing tag, while create
  // reports a 409 for the same name.
  EXPECT_EQ(store().create_tag("work").error(), StoreError::invalid(409, "Tag already exists"));

  ASSERT_TRUE(store().detach_tag(item_id(1), "work"));
  EXPECT_TRUE(tags_of(1).empty());
  EXPECT_GT(rev(1), first);
  EXPECT_EQ(all_tags(), std::vector<std::string>{"work"});  // the tag outlives its last link
  EXPECT_EQ(column(item_id(1), "updated_at"), updated);
}

TEST_F(TagsTest, CreateAndList) {
  clock_->set(1'700'000'000'123);
  const std::string long_name(300, 'x');
  for (const char* name : {"work", "Work", "work ", "Zeta", "alpha"}) ASSERT_TRUE(store().create_tag(name)) << name;
  ASSERT_TRUE(store().create_tag(long_name));
  // The order is that of the raw bytes, without case folding or trimming: 'W' (0x57) and 'Z'
  // (0x5A) come before 'a' (0x61) and 'w' (0x77). "work" comes before "work " because it is a
  // prefix of it, and both are kept as separate tags. The 300-letter name comes back at full
  // length.
  EXPECT_EQ(all_tags(), (std::vector<std::string>{"Work", "Zeta", "alpha", "work", "work ", long_name}));
  EXPECT_EQ(created_at("alpha"), "1700000000123");
  EXPECT_EQ(store().create_tag("").error(), StoreError::invalid(400, "A tag needs a name"));
  EXPECT_EQ(store().create_tag("Zeta").error(), StoreError::invalid(409, "Tag already exists"));

  create_text(1, "one");
  // The tag already exists here, so the attach has to find the long name again byte for byte.
  ASSERT_TRUE(store().attach_tag(item_id(1), long_name));
  EXPECT_EQ(tags_of(1), std::vector<std::string>{long_name});

  // Hostile text is only ever a name.
  for (const char* name : {"') OR 1=1 --", "%", "_", "\""}) ASSERT_TRUE(store().attach_tag(item_id(1), name)) << name;
  // Byte order again: the double quote is 0x22, the percent sign 0x25, the single quote 0x27, the
  // underscore 0x5F and 'x' 0x78. Had a name been read as SQL or as a LIKE pattern, this list
  // would not match.
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"\"", "%", "') OR 1=1 --", "_", long_name}));
}

// Each refusal is that step's error, and leaves every row and both clocks.
TEST_F(TagsTest, RefusalsChangeNothing) {
  collection("colViewer____________", "viewer");
  collection("colEditor____________", "editor");
  create_text(1, "plain");
  create_text(2, "in viewer");
  create_text(3, "deleted");
  create_text(4, "orphan");
  create_text(5, "in editor");
  place(item_id(2), "colViewer____________");
  // No collection with this id was created above, which makes copy 4 the orphan that the
  // "Collection not found" rows rely on.
  place(item_id(4), "colMissing___________");
  place(item_id(5), "colEditor____________");
  tombstone(item_id(3));
  // These links are planted by the fixture because attach_tag would refuse copies 2 and 4.
  // "shared" sits on two writable copies and one in a viewer collection, and "orphaned" on one
  // plain copy and the orphan, so a single bad carrier must stop the whole delete or rename.
  // "other" is on copy 1 alone, which lets its renames get as far as the checks on the new name.
  tag(item_id(1), "shared");
  tag(item_id(5), "shared");
  tag(item_id(2), "shared");
  tag(item_id(1), "orphaned");
  tag(item_id(4), "orphaned");
  tag(item_id(1), "other");

  const StoreError bad_id = StoreError::invalid(400, "Invalid copy ID");
  const StoreError no_copy = StoreError::invalid(404, "Copy not found");
  const StoreError read_only = StoreError::invalid(403, "Collection is read-only");
  const StoreError no_collection = StoreError::invalid(404, "Collection not found");
  const StoreError no_name = StoreError::invalid(400, "A tag needs a name");
  const StoreError exists = StoreError::invalid(409, "Tag already exists");
  const StoreError no_tag = StoreError::invalid(404, "Tag not found");

  struct Case {
    const char* name;
    std::function<StoreResult<void>(SqliteItemStore&)> op;
    StoreError error;
  };
  // The rows also fix which error wins when two apply. A bad copy id is reported before an empty
  // name, and an unknown old tag before an empty new one. Renaming a tag to its own name counts as
  // a name already taken, not as a harmless repeat. "Shared" is unknown although "shared" exists,
  // since names differ by case.
  const Case cases[] = {
      {"attach bad id and empty name", [](auto& s) { return s.attach_tag("nope", ""); }, bad_id},
      {"attach deleted", [](auto& s) { return s.attach_tag(item_id(3), "t"); }, no_copy},
      {"attach unknown", [](auto& s) { return s.attach_tag(item_id(9), "t"); }, no_copy},
      {"attach viewer", [](auto& s) { return s.attach_tag(item_id(2), "t"); }, read_only},
      {"attach orphan", [](auto& s) { return s.attach_tag(item_id(4), "t"); }, no_collection},
      {"attach empty", [](auto& s) { return s.attach_tag(item_id(1), ""); }, no_name},
      {"detach bad id", [](auto& s) { return s.detach_tag("x", "shared"); }, bad_id},
      {"detach deleted", [](auto& s) { return s.detach_tag(item_id(3), "shared"); }, no_copy},
      {"detach viewer", [](auto& s) { return s.detach_tag(item_id(2), "shared"); }, read_only},
      {"detach orphan", [](auto& s) { return s.detach_tag(item_id(4), "orphaned"); }, no_collection},
      {"delete unknown", [](auto& s) { return s.delete_tag("Shared"); }, no_tag},
      {"delete with a viewer carrier", [](auto& s) { return s.delete_tag("shared"); }, read_only},
      {"delete with an orphan carrier", [](auto& s) { return s.delete_tag("orphaned"); }, no_collection},
      {"rename unknown", [](auto& s) { return s.rename_tag("nope", "x"); }, no_tag},
      {"rename unknown to empty", [](auto& s) { return s.rename_tag("nope", ""); }, no_tag},
      {"rename to empty", [](auto& s) { return s.rename_tag("other", ""); }, no_name},
      {"rename to itself", [](auto& s) { return s.rename_tag("other", "other"); }, exists},
      {"rename onto another", [](auto& s) { return s.rename_tag("other", "shared"); }, exists},
      {"rename with a viewer carrier", [](auto& s) { return s.rename_tag("shared", "new"); }, read_only},
      {"rename with an orphan carrier", [](auto& s) { return s.rename_tag("orphaned", "new"); }, no_collection},
  };
  // Because a refusal must leave the state equal to this snapshot, the rows are independent of
  // each other and can be reordered or extended freely.
  const auto before = state();
  for (const auto& c : cases) {
    auto r = c.op(store());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(state(), before) << c.name;
    // A refused call must also close its transaction. One left open would carry over into the next
    // row, and the state comparison on the same connection could not reveal it.
    EXPECT_FALSE(conn().in_transaction()) << c.name;
  }
}

TEST_F(TagsTest, RenameMovesEveryLinkKeepsCreationTimeAndBumpsEachCarrier) {
  collection("colEditor____________", "editor");
  collection("colGone______________", "viewer", true);
  create_text(1, "a");
  create_text(2, "b");
  create_text(3, "c");
  create_text(4, "untagged");
  place(item_id(2), "colEditor____________");
  place(item_id(3), "colGone______________");  // a deleted collection's copies are the default's
  tag(item_id(1), "old");  // planted without a creation time
  tag(item_id(2), "old");
  tag(item_id(3), "old");
  tag(item_id(1), "keep");
  // Copy 4 has no tag and serves as the control: its revision must be the same after the rename.
  const std::vector<std::string> before{rev(1), rev(2), rev(3), rev(4)};
  const auto updated = column(item_id(1), "updated_at");

  ASSERT_TRUE(store().rename_tag("old", "new"));
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"keep", "new"}));
  EXPECT_EQ(tags_of(2), std::vector<std::string>{"new"});
  EXPECT_EQ(tags_of(3), std::vector<std::string>{"new"});
  EXPECT_EQ(all_tags(), (std::vector<std::string>{"keep", "new"}));
  // The rename carries a missing creation time over as missing and does not fill in the current
  // time.
  EXPECT_EQ(created_at("new"), "NULL");
  std::vector<std::string> after{rev(1), rev(2), rev(3)};
  for (int i = 0; i < 3; ++i) EXPECT_GT(after[i], before[i]) << i;
  // std::unique compares neighbours only, so the revisions are sorted first. If two copies shared
  // one revision, unique would return an iterator before the end.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(std::unique(after.begin(), after.end()), after.end());  // one revision each
  EXPECT_EQ(rev(4), before[3]);
  EXPECT_EQ(column(item_id(1), "updated_at"), updated);

  clock_->set(1'700'000'000'777);
  // This tag has no links, so the rename has to work with no carrier at all.
  ASSERT_TRUE(store().create_tag("dated"));
  ASSERT_TRUE(store().rename_tag("dated", "still dated"));
  EXPECT_EQ(created_at("still dated"), "1700000000777");
}

TEST_F(TagsTest, DeleteRemovesLinksAndBumpsOnlyCarriers) {
  create_text(1, "a");
  create_text(2, "b");
  tag(item_id(1), "t");
  ASSERT_TRUE(store().create_tag("lonely"));
  const auto r1 = rev(1), r2 = rev(2);
  // Read after create_tag, so the comparison below measures the delete of "lonely" alone.
  const auto clocks_before = clocks();

  ASSERT_TRUE(store().delete_tag("lonely"));
  EXPECT_EQ(clocks(), clocks_before);  // no carrier, no revision
  ASSERT_TRUE(store().delete_tag("t"));
  EXPECT_TRUE(tags_of(1).empty());
  EXPECT_TRUE(all_tags().empty());
  EXPECT_GT(rev(1), r1);
  EXPECT_EQ(rev(2), r2);
  // Counts rows in the link table directly, since a link left behind without its tag might not
  // show up in either list.
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM item_tags"), 0);
}

// Covers the two lookups that take a bare connection instead of the store. Names match by exact
// case, and a tag without carriers gives an empty list, not an error.
TEST_F(TagsTest, QueriesOnTheConnection) {
  create_text(1, "a");
  create_text(2, "b");
  tag(item_id(1), "t");
  tag(item_id(2), "t");
  ASSERT_TRUE(store().create_tag("empty"));
  EXPECT_TRUE(tag_exists(conn(), "t").value());
  EXPECT_FALSE(tag_exists(conn(), "T").value());
  EXPECT_TRUE(tag_exists(conn(), "empty").value());
  // Sorted here because the test relies on no particular order from the lookup.
  auto ids = tagged_item_ids(conn(), "t").value();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{item_id(1), item_id(2)}));
  EXPECT_TRUE(tagged_item_ids(conn(), "empty").value().empty());
}

// The search document of a copy includes its tags; the triggers on the
// link table must refresh it for every way a link comes or goes.
TEST_F(TagsTest, RankedSearchFollowsTheTagSet) {
  // Neither copy's text contains the made-up tag names, so a hit for one of them can only come
  // from the links.
  create_text(1, "plain text");
  create_text(2, "other words");
  EXPECT_TRUE(search_ids("zqxjtag").empty());

  ASSERT_TRUE(store().attach_tag(item_id(1), "zqxjtag"));
  EXPECT_EQ(search_ids("zqxjtag"), std::vector<std::string>{item_id(1)});

  ASSERT_TRUE(store().detach_tag(item_id(1), "zqxjtag"));
  EXPECT_TRUE(search_ids("zqxjtag").empty());

  ASSERT_TRUE(store().attach_tag(item_id(2), "zqxjtag"));
  ASSERT_TRUE(store().rename_tag("zqxjtag", "vwkpname"));
  EXPECT_TRUE(search_ids("zqxjtag").empty());
  EXPECT_EQ(search_ids("vwkpname"), std::vector<std::string>{item_id(2)});

  ASSERT_TRUE(store().delete_tag("vwkpname"));
  EXPECT_TRUE(search_ids("vwkpname").empty());
  // Copy 2 must still be found by its own words after its last tag is gone: the search document is
  // refreshed, not dropped.
  EXPECT_EQ(search_ids("other"), std::vector<std::string>{item_id(2)});
}

// Renaming with the link triggers set aside against the plain statements
// with them: the same links (row ids included), revisions, clock, search
// documents and ranks, and the same schema afterwards.
TEST(TagRename, SameResultAsRelinkingOneCopyAtATimeWithTheTriggers) {
  // Reduces a database to one string per query, so that two databases can be compared piece by
  // piece. The ordering sits in the inner selects so that group_concat receives its rows in a
  // fixed order. The last query lists the whole schema with its SQL, which would show a trigger
  // that was not put back or came back with different text.
  const auto snapshot = [](sql::Connection& conn) {
    std::vector<std::string> out;
    for (std::string_view q : {
             "SELECT group_concat(id || ' ' || rev, '|') FROM (SELECT id, rev FROM items ORDER BY id)",
             "SELECT group_concat(rowid || ' ' || item_id || '/' || tag, '|') FROM "
             "(SELECT rowid, * FROM item_tags ORDER BY rowid)",
             "SELECT group_concat(name || ' ' || quote(created_at), '|') FROM (SELECT * FROM tags ORDER BY name)",
             "SELECT quote(last_ms) || quote(counter) || quote(device_id) FROM rev_clock",
             "SELECT group_concat(rowid || ':' || document, '|') FROM "
             "(SELECT rowid, document FROM item_search ORDER BY rowid)",
             "SELECT group_concat(rowid || ' ' || rank, '|') FROM (SELECT rowid, rank FROM item_search "
             "WHERE item_search MATCH '\"renamed\" OR \"old\" OR \"copy\"' ORDER BY rank, rowid)",
             "SELECT group_concat(type || ' ' || name || ' ' || quote(sql), char(10)) FROM "
             "(SELECT * FROM sqlite_schema ORDER BY name)",
         }) {
      // group_concat gives NULL when there are no rows, and this makes it an empty string so that
      // the positions of the list stay aligned.
      out.push_back(query_text(conn, q).value_or(""));
    }
    return out;
  };
  std::vector<std::string> after[2];
  // Side 0 uses rename_tag and side 1 does the same work by hand. Both get the same start time,
  // device id and sequence of inserts, so the revisions can be compared for equality and not just
  // for order.
  for (int side = 0; side < 2; ++side) {
    TempDir dir;
    auto clock = std::make_shared<FakeClock>(1'000'000);
    auto s = SqliteItemStore::open(dir / "tandrill.db", options(clock)).value();
    auto& conn = s.connection();
    exec(conn, "INSERT INTO tags (name) VALUES ('old'), ('other')");
    // Of the 40 copies, 27 get "other" (those not divisible by 3) and the 20 even ones get "old",
    // so 14 carry both, for example copies 2 and 4 but not 6.
    for (int n = 1; n <= 40; ++n) {
      ASSERT_TRUE(s.create_item(text_item(item_id(n), "copy " + std::to_string(n))));
      // Links made in another order than the copies, some copies with two.
      if (n % 3 != 0) exec(conn, "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(n) + "', 'other')");
    }
    // Runs from 40 down to 2, so the row ids of the "old" links run against the order of the
    // copies. A rename that walked the copies instead of the links would show up in the snapshot.
    for (int n = 40; n >= 1; n -= 2) {
      exec(conn, "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(n) + "', 'old')");
    }
    clock->set(1'000'000);  // the clock's counter decides the order of the revisions
    if (side == 0) {
      ASSERT_TRUE(s.rename_tag("old", "renamed"));
    } else {
      exec(conn, "BEGIN IMMEDIATE");
      // The new tag row is written before any link names it, and the old row goes last, when no
      // link uses it any more.
      exec(conn, "INSERT INTO tags (name, created_at) SELECT 'renamed', created_at FROM tags WHERE name = 'old'");
      // The ids are collected before the loop changes anything, because SQLite leaves it undefined
      // whether a running select sees rows changed in the table it reads. Their order also decides
      // which copy gets which new link row and revision.
      auto stmt = sql::Statement::prepare(conn, "SELECT item_id FROM item_tags WHERE tag = 'old'").value();
      std::vector<std::string> ids;
      while (stmt.step().value()) ids.push_back(stmt.column_text(0));
      for (const auto& id : ids) {
        exec(conn, "DELETE FROM item_tags WHERE item_id = '" + id + "' AND tag = 'old'");
        exec(conn, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES ('" + id + "', 'renamed')");
        const auto rev = s.rev_clock().next_rev(conn, s.now_ms()).value();
        exec(conn, "UPDATE items SET rev = '" + rev + "' WHERE id = '" + id + "'");
      }
      exec(conn, "DELETE FROM tags WHERE name = 'old'");
      exec(conn, "COMMIT");
    }
    // Taken before the extra copy below is created, so the snapshot covers the rename alone.
    after[side] = snapshot(conn);
    // The triggers are back: a new link is found by the index.
    ASSERT_TRUE(s.create_item(text_item(item_id(99), "fresh")));
    exec(conn, "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(99) + "', 'renamed')");
    // Both words must be in the same search document, which needs the copy's text and its new
    // link. The result becomes the last entry of the list, after the snapshot's seven, and is
    // reported as "#7" if the sides differ.
    after[side].push_back(query_text(conn, "SELECT group_concat(rowid, '|') FROM item_search "
                                           "WHERE item_search MATCH '\"fresh\" AND \"renamed\"'")
                              .value_or(""));
  }
  // An assertion, not an expectation: the loop below indexes both lists by the length of the
  // first.
  ASSERT_EQ(after[0].size(), after[1].size());
  for (std::size_t k = 0; k < after[0].size(); ++k) EXPECT_EQ(after[0][k], after[1][k]) << "#" << k;
}

}  // namespace
}  // namespace tandrill::store::testing
