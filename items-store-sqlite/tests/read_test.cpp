// Reading copies back: collections as the front end sees them, tags, rows
// that do not read, and fresh revisions.

#include <gtest/gtest.h>

#include "items_support.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/rows.hpp"

namespace tandrill::store::testing {
namespace {

// Copies are made through the store and then altered with raw SQL on the same connection, so a
// test can set up states that the store's own calls might refuse. Ids are spliced into the SQL
// text unescaped and must hold no quote.
class ReadTest : public StoreFixture {
 protected:
  // `deleted` puts 5 into deleted_at instead of NULL; the row itself stays, which is what sets a
  // deleted collection apart from an id with no row.
  void collection(std::string_view id, bool deleted) {
    exec(conn(), "INSERT INTO collections (id, name, created_at, updated_at, rev, deleted_at) "
                 "VALUES ('" + std::string(id) + "', 'n', 1, 1, 'r', " +
                     (deleted ? "5" : "NULL") + ")");
  }
  // Nothing here checks that `id` names a collection, and the orphan case relies on that.
  void set_collection(std::string_view item, std::string_view id) {
    exec(conn(), "UPDATE items SET collection_id = '" + std::string(id) + "' WHERE id = '" +
                     std::string(item) + "'");
  }
  // Runs `sql` with the search triggers of `items` set aside, since they
  // read the JSON columns and would refuse what is planted.
  void plant(const std::string& sql) {
    // The CREATE text has to be copied out first, because DROP TRIGGER also removes the row of
    // sqlite_master that holds it.
    std::vector<std::pair<std::string, std::string>> triggers;
    auto stmt = sql::Statement::prepare(
        conn(), "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'items'");
    while (*stmt->step()) triggers.emplace_back(stmt->column_text(0), stmt->column_text(1));
    // Lets go of the finished query before the schema it read is changed.
    stmt = sql::Statement{};
    for (const auto& t : triggers) exec(conn(), "DROP TRIGGER " + t.first);
    exec(conn(), sql);
    // Putting the triggers back does not run them for the row just planted; they fire again only
    // for later changes.
    for (const auto& t : triggers) exec(conn(), t.second);
  }
};

// A copy shows "default" when it has no collection or when its collection is deleted. An id with
// no collection row is shown as it stands, so an unknown collection is not mistaken for a deleted
// one.
TEST_F(ReadTest, EffectiveCollection) {
  const std::string live = item_id(100), gone = item_id(101), orphan = item_id(102);
  collection(live, false);
  collection(gone, true);
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"no collection", std::nullopt, "default"},
      {"live collection", live, live},
      {"deleted collection", gone, "default"},
      {"no collection row", orphan, orphan},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = create_text(++n, "x");
    if (c.stored) set_collection(item.id, *c.stored);
    EXPECT_EQ(store().get_item(item.id)->collection_id, c.shown);
    // The raw row still holds the stored id, even for the deleted collection: the change to
    // "default" happens on reading and is not written back.
    auto raw = live_row(conn(), item.id);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->collection_id, c.stored);
  }
}

// A tombstone and an id that was never stored give the same 404, while a malformed id gives 400.
TEST_F(ReadTest, IdsAreCheckedBeforeAnyQuery) {
  auto item = create_text(1, "x");
  tombstone(item.id);
  EXPECT_EQ(store().get_item(item.id).error(), StoreError::invalid(404, "Copy not found"));
  EXPECT_EQ(store().item_tags(item.id).error(), StoreError::invalid(404, "Copy not found"));
  EXPECT_EQ(store().get_item(item_id(2)).error(), StoreError::invalid(404, "Copy not found"));
  // Without the tables every query would fail, so an Invalid answer proves
  // that none ran.
  exec(conn(), "PRAGMA foreign_keys = OFF; DROP TABLE item_tags; DROP TABLE items");
  // These are one character short of 21, one over, 21 with a character that ids do not allow, and
  // the empty string, so both the length and the characters are tested.
  const std::string twenty(20, 'a');
  for (const std::string& bad : {twenty, std::string(22, 'a'), std::string(20, 'a') + "!", std::string()}) {
    EXPECT_EQ(store().get_item(bad).error(), StoreError::invalid(400, "Invalid copy ID"));
    EXPECT_EQ(store().item_tags(bad).error(), StoreError::invalid(400, "Invalid copy ID"));
    EXPECT_EQ(live_row(conn(), bad).error(), StoreError::invalid(400, "Invalid copy ID"));
  }
  // The tag table is gone by now, so an empty list of ids must be answered without reading it.
  EXPECT_TRUE(tags_for_items(conn(), {})->empty());
  // The counterpart of the loop above: a well-formed id passes the check, reaches the dropped
  // table and fails as Storage.
  EXPECT_EQ(store().get_item(item_id(3)).error().kind(), StoreError::Kind::Storage);
}

// Four ways of reading tags must agree on the order: item_tags, get_item, tags_for_items and the
// page. "Alpha" leads because A is byte 0x41 and a is 0x61.
TEST_F(ReadTest, TagsComeInByteOrder) {
  auto item = create_text(1, "x");
  auto bare = create_text(2, "y");
  for (const char* t : {"beta", "apple", "Alpha"}) tag(item.id, t);
  const std::vector<std::string> sorted = {"Alpha", "apple", "beta"};
  EXPECT_EQ(*store().item_tags(item.id), sorted);
  EXPECT_EQ(store().get_item(item.id)->tags, sorted);
  EXPECT_TRUE(store().item_tags(bare.id)->empty());

  const std::vector<std::string> ids = {bare.id, item.id, item_id(3)};
  auto map = tags_for_items(conn(), ids);
  ASSERT_TRUE(map);
  // The map has no entry for an id without tags, be it a stored copy like `bare` or an id with no
  // row. Callers must take a missing key as an empty list.
  EXPECT_EQ(*map, (TagsByItem{{item.id, sorted}}));

  auto page = store().get_items_page({}, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  // The copy created second comes first on the page, and its missing map entry has become an empty
  // list.
  EXPECT_EQ(page->items[0].tags, std::vector<std::string>{});
  EXPECT_EQ(page->items[1].tags, sorted);
}

// One unreadable row fails the whole page, with the same error as reading that copy alone; it is
// not skipped. Text that does not parse or has the wrong shape is Json, well-formed values that
// break a rule are Corrupt, and a wrong SQLite type is Storage.
TEST_F(ReadTest, CorruptRowsFailTheReadAndThePage) {
  struct Case {
    const char* name;
    const char* set;
    StoreError::Kind kind;
    const char* message;  // empty: not compared
  };
  // SQLite converts a value to the column's type only where nothing is lost, so 'soon', 1.5 and
  // x'00' keep their own types in the table. The expected messages name the type found and the
  // column's index, counted from 0.
  const std::vector<Case> cases = {
      {"unknown content type", "content_type = 'Text'", StoreError::Kind::Corrupt,
       "unknown content type Text"},
      {"files not JSON", "files_json = 'nope'", StoreError::Kind::Json, ""},
      {"files of the wrong shape", "files_json = '{}'", StoreError::Kind::Json, ""},
      {"source app not a record", "source_app = '[1]'", StoreError::Kind::Json, ""},
      {"item source not JSON", "item_source = '{'", StoreError::Kind::Json, ""},
      {"item source in the short form", "item_source = '{\"path\":[{\"kind\":\"app\",\"id\":\"x\"}]}'",
       StoreError::Kind::Json, ""},
      {"item source breaking the rules",
       "item_source = '{\"version\":1,\"basis\":\"declared\",\"path\":[]}'",
       StoreError::Kind::Corrupt, "Invalid item source"},
      {"rich content not JSON", "rich_content = '{\"a\":'", StoreError::Kind::Json, ""},
      {"asset keys not text", "asset_keys = '{\"a\":1}'", StoreError::Kind::Json, ""},
      {"text in a time column", "created_at = 'soon'", StoreError::Kind::Storage,
       "invalid column type Text at index 7 (created_at), expected Integer"},
      {"real in a time column", "updated_at = 1.5", StoreError::Kind::Storage,
       "invalid column type Real at index 8 (updated_at), expected Integer"},
      {"blob in a text column", "sub_type = x'00'", StoreError::Kind::Storage,
       "invalid column type Blob at index 6 (sub_type), expected Text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the table lets each case reuse ids 1 to 3, with the bad row between two good ones.
    exec(conn(), "DELETE FROM items");
    create_text(1, "good before");
    auto bad = create_text(2, "bad");
    create_text(3, "good after");
    plant(std::string("UPDATE items SET ") + c.set + " WHERE id = '" + bad.id + "'");
    auto read = store().get_item(bad.id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), c.kind) << read.error();
    if (*c.message != '\0') {
      EXPECT_EQ(read.error().message(), c.message);
    }
    auto page = store().get_items_page({}, {});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), read.error());
    // The good neighbour still reads by itself, so the damage is confined to the bad row and to
    // pages that include it.
    EXPECT_TRUE(store().get_item(item_id(1)));
  }
}

TEST_F(ReadTest, NullInATextColumnIsRefused) {
  create_text(1, "x");
  // The real table cannot hold it; a copy of it without constraints can.
  exec(conn(), "CREATE TEMP TABLE loose AS SELECT * FROM items; UPDATE loose SET source = NULL");
  auto stmt = sql::Statement::prepare(conn(), "SELECT " + std::string(kItemColumns) + " FROM loose i");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // read_row takes the row the statement stands on, so the step has to come first. It is called
  // directly because the loose table is not the one the store reads.
  auto row = read_row(*stmt);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(),
            StoreError::storage("invalid column type Null at index 1 (source), expected Text"));
}

// A stored '[]' reads as a list that is present and empty, not as an absent one.
TEST_F(ReadTest, EmptyFileListStaysAList) {
  auto item = create_text(1, "x");
  exec(conn(), "UPDATE items SET files_json = '[]'");
  auto read = store().get_item(item.id);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->files);
  EXPECT_TRUE(read->files->empty());
}

TEST_F(ReadTest, BumpChangesOnlyTheRevision) {
  // Optional columns are filled so that the comparison of whole rows further down has values to
  // lose.
  NewItem full = text_item(item_id(1), "x", "manual");
  full.content_type = "text";
  full.sub_type = "markdown";
  full.source_app = model::SourceApp{"app", "App", std::nullopt};
  auto item = create(std::move(full));
  tag(item.id, "t");
  create_text(2, "y");
  auto before = find_live(conn(), item.id).value().value();
  const auto arrival = query_int(conn(), "SELECT arrival_seq FROM items WHERE id = '" + item.id + "'");
  // The clock's text stands for the latest revision issued. The second copy was created after the
  // bumped one, so the new revision has to pass the clock and not just the copy's own old
  // revision.
  auto highest = Rev::parse(*store().rev_clock().current_text(conn()).value());
  ASSERT_TRUE(highest);

  // An earlier wall clock must still give a later revision.
  ASSERT_TRUE(bump(conn(), store(), item.id, 1'600'000'000'000));
  auto after = find_live(conn(), item.id).value().value();
  auto rev = Rev::parse(after.rev);
  ASSERT_TRUE(rev);
  EXPECT_EQ(Rev::compare(*rev, *highest), std::strong_ordering::greater);
  // With the revision set back, one comparison covers the rest of the row. The arrival number and
  // the tags are checked separately below.
  after.rev = before.rev;
  EXPECT_EQ(after, before);
  EXPECT_EQ(query_int(conn(), "SELECT arrival_seq FROM items WHERE id = '" + item.id + "'"), arrival);
  EXPECT_EQ(*store().item_tags(item.id), std::vector<std::string>{"t"});

  // Bumping an id without a row succeeds and adds none: the count stays 2.
  EXPECT_TRUE(bump(conn(), store(), item_id(9), 1'700'000'000'000));
  EXPECT_EQ(item_count(), 2);
  // A negative wall clock is refused as a ClockFailure.
  auto refused = bump(conn(), store(), item.id, -5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::ClockFailure);
}

}  // namespace
}  // namespace tandrill::store::testing
