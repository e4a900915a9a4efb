// Migrating files written by older versions, and the triggers that keep the
// search index equal to its view.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tandrill/store/schema.hpp"
#include "tandrill/store/store.hpp"
#include "test_support.hpp"

namespace tandrill::store {
namespace {

using testing::TempDir;

std::vector<std::string> column_names(sql::Connection& conn, std::string_view table) {
  auto stmt = sql::Statement::prepare(conn, "PRAGMA table_info(" + std::string(table) + ")");
  std::vector<std::string> names;
  while (stmt && stmt->step().value_or(false)) names.push_back(stmt->column_text(1));
  return names;
}

bool has_column(sql::Connection& conn, std::string_view table, std::string_view column) {
  for (const auto& name : column_names(conn, table)) {
    if (name == column) return true;
  }
  return false;
}

// Renders the schema as one comparable string. Sorting makes it independent of the order in which
// objects were created, and coalesce covers automatic indexes, whose sql is NULL. The CREATE text
// itself is compared, so a migrated table has to match a fresh one in wording, not just in
// columns.
std::string schema_of(sql::Connection& conn) {
  auto stmt = sql::Statement::prepare(
      conn, "SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  std::string out;
  while (stmt && stmt->step().value_or(false)) {
    out += stmt->column_text(0) + " " + stmt->column_text(1) + " " + stmt->column_text(2) + "\n";
  }
  return out;
}

// The ASSERT macros need a void function and leave only this helper, so after a failure the
// calling test carries on.
void insert_item(sql::Connection& conn, std::string_view id, std::string_view rev) {
  auto stmt = sql::Statement::prepare(
      conn, "INSERT INTO items (id, source, text, created_at, updated_at, rev) VALUES (?1, 'local', 'x', 1, 1, ?2)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_text(1, id));
  ASSERT_TRUE(stmt->bind_text(2, rev));
  ASSERT_TRUE(stmt->run());
}

std::optional<std::string> rev_of(sql::Connection& conn, std::string_view id) {
  return testing::query_text(conn, "SELECT rev FROM items WHERE id = '" + std::string(id) + "'");
}

// Takes the schema of a new store as the reference, so a schema change needs no edit here beyond
// the version number. Each older file is then opened once, which has to carry it all the way to
// version 18.
TEST(Migration, EveryOlderVersionEndsAtTheFreshSchema) {
  TempDir tmp;
  std::string fresh;
  {
    auto store = testing::open_store(tmp / "fresh.db");
    fresh = schema_of(store.connection());
  }
  // user_version is a signed number in the file header, so zero and a negative value are tried as
  // well.
  for (std::int64_t version : {-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) {
    SCOPED_TRACE(version);
    const auto path = tmp / ("version" + std::to_string(version));
    testing::build_version(path, version);
    auto store = testing::open_store(path);
    EXPECT_EQ(testing::query_int(store.connection(), "PRAGMA user_version"), 18);
    EXPECT_EQ(schema_of(store.connection()), fresh);
    // Rows do not show in the schema text, so the single arrival_clock row is checked on its own.
    EXPECT_EQ(testing::query_int(store.connection(), "SELECT count(*) FROM arrival_clock"), 1);
  }
}

// Revisions are rewritten with 13 digits for the first number and 6 for the second. At equal
// width, text order agrees with number order; unpadded, "10" would sort before "9".
TEST(Migration, RevisionsArePaddedToTheFixedWidth) {
  struct Case {
    const char* stored;
    const char* padded;
  };
  // The rows cover a plain pad, a leading plus that is dropped, a revision already at full width,
  // numbers wider than the field that are kept whole, and the largest 64-bit value. Only the first
  // two dashes separate parts, so "dev-with-dashes" survives as the last one, as do its non-ASCII
  // bytes in the final row.
  const Case cases[] = {
      {"1-0-d", "0000000000001-000000-d"},
      {"+5-+7-dev-with-dashes", "0000000000005-000007-dev-with-dashes"},
      {"0000000000001-000000-d", "0000000000001-000000-d"},
      {"12345678901234-1234567-d", "12345678901234-1234567-d"},
      {"9223372036854775807-0-\xc3\xa9", "9223372036854775807-000000-\xc3\xa9"},
  };
  TempDir tmp;
  const auto path = tmp / "v3.db";
  testing::build_version(path, 3);
  {
    auto conn = testing::connect(path);
    int n = 0;
    // The braces close this plain connection before the store opens the same file and migrates it.
    for (const auto& c : cases) insert_item(conn, "item" + std::to_string(n++), c.stored);
  }
  auto store = testing::open_store(path);
  int n = 0;
  for (const auto& c : cases) EXPECT_EQ(rev_of(store.connection(), "item" + std::to_string(n++)), c.padded) << c.stored;
}

// One revision that cannot be read makes the open fail, and the file must then be exactly as it
// was at version 3.
TEST(Migration, UnreadableRevisionRollsEverythingBack) {
  struct Case {
    std::string stored;
    std::string message;
  };
  // Refused are a missing separator, a missing or empty last part, an empty or non-numeric number,
  // a sign without digits, and a value one above the 64-bit maximum. "1--1-d" splits at its first
  // two dashes, which leaves the second number empty. The last row passes its length, 11, because
  // a plain C string would end at the NUL.
  const Case cases[] = {
      {"nodash", R"(unreadable stored rev "nodash")"},
      {"1-0-", R"(unreadable stored rev "1-0-")"},
      {"1-0", R"(unreadable stored rev "1-0")"},
      {"-0-d", R"(unreadable stored rev "-0-d")"},
      {"1-x-d", R"(unreadable stored rev "1-x-d")"},
      {"1--1-d", R"(unreadable stored rev "1--1-d")"},
      {"+-0-d", R"(unreadable stored rev "+-0-d")"},
      {"9223372036854775808-0-d", R"(unreadable stored rev "9223372036854775808-0-d")"},
      // A NUL byte survives the read and is escaped like any other control.
      {std::string("q\"b\\s\n\r\t\x01\x7f\0", 11),
       R"(unreadable stored rev "q\"b\\s\n\r\t\u0001\u007f\u0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir tmp;
    const auto path = tmp / "v3.db";
    testing::build_version(path, 3);
    {
      auto conn = testing::connect(path);
      insert_item(conn, "good", "1-0-d");  // read first, so its rewrite is already done when the bad one fails
      insert_item(conn, "bad", c.stored);
    }
    // Opened directly, since the error itself is what is examined.
    auto store = SqliteItemStore::open(path, testing::options());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), StoreError::corrupt(c.message));
    EXPECT_EQ(store.error().display(), "corrupt store: " + c.message);

    // A plain connection does not migrate, so it shows what the failed open left behind.
    auto conn = testing::connect(path);
    EXPECT_EQ(testing::query_int(conn, "PRAGMA user_version"), 3);
    // The good row had already been rewritten, so finding "1-0-d" shows that the rewrite was
    // undone.
    EXPECT_EQ(rev_of(conn, "good"), "1-0-d");
    EXPECT_EQ(rev_of(conn, "bad"), c.stored);
    // Neither this column nor the sync_state table belongs in a version 3 file, so the schema is
    // checked along with the rows.
    EXPECT_FALSE(has_column(conn, "items", "derivation_kind"));
    EXPECT_FALSE(testing::query_text(conn, "SELECT name FROM sqlite_master WHERE name = 'sync_state'"));
  }
}

TEST(Migration, Version14LosesTheScopeColumnAndKeepsItsRows) {
  TempDir tmp;
  const auto path = tmp / "v14.db";
  testing::build_version(path, 14);
  {
    auto conn = testing::connect(path);
    // Without the column at the start, its absence after the migration would prove nothing.
    ASSERT_TRUE(has_column(conn, "collections", "scope_group_id"));
    testing::exec(conn,
                  "INSERT INTO collections (id, name, created_at, updated_at, rev, role, can_manage, audience_json, "
                  "scope_group_id) VALUES ('c1', 'Work', 1, 2, 'r', 'editor', 1, '{}', 'g')");
  }
  auto store = testing::open_store(path);
  auto& conn = store.connection();
  const auto columns = column_names(conn, "collections");
  EXPECT_FALSE(has_column(conn, "collections", "scope_group_id"));
  // The count catches another column being lost or added while the table is changed.
  EXPECT_EQ(columns.size(), 15u);
  // Joining with || gives NULL if one part is NULL, so this also shows that none is. The insert
  // gave no members_json, so the closing "[]" is its default.
  EXPECT_EQ(testing::query_text(conn, "SELECT name || role || can_manage || audience_json || members_json "
                                      "FROM collections WHERE id = 'c1'"),
            "Workeditor1{}[]");
  // Run again on the current table it changes nothing.
  EXPECT_TRUE(schema::drop_scope_group_id(conn));
  EXPECT_EQ(column_names(conn, "collections"), columns);
}

// Three copies: one live with text, app, files and tags, one deleted, and one with nothing but its
// required columns. The tags go in as work then home, so a sorted document can be told from one in
// insertion order.
constexpr std::string_view kInsertFull =
    "INSERT INTO items (id, source, text, created_at, updated_at, rev, deleted_at, source_app, files_json) "
    "VALUES ('live', 'local', 'alpha', 1, 1, 'r', NULL, '{\"name\":\"Editor\",\"id\":\"app.editor\"}', "
    "'[{\"name\":\"f1.txt\"},{\"name\":\"f2.txt\"}]'), "
    "('gone', 'local', 'beta', 1, 1, 'r', 5, NULL, NULL), "
    "('bare', 'local', NULL, 1, 1, 'r', NULL, NULL, NULL);"
    "INSERT INTO tags (name) VALUES ('work'), ('home');"
    "INSERT INTO item_tags (item_id, tag) VALUES ('live', 'work'), ('live', 'home');";

// The index is keyed by an integer rowid, and item_search_keys maps the copy id to it. The result
// is empty when the copy has no key or when its key has no document.
std::optional<std::string> document_of(sql::Connection& conn, std::string_view id) {
  return testing::query_text(conn,
                             "SELECT s.document FROM item_search s JOIN item_search_keys k ON k.search_id = s.rowid "
                             "WHERE k.item_id = '" + std::string(id) + "'");
}

// The upgrade has to fill the index for rows that were there before it. The closing search leaves
// off the last letter of "f2.txt", so a hit needs an index that finds parts of words, and its
// quotes keep the dot from being read as query syntax.
TEST(Migration, FromVersion15EveryCopyGetsAKeyAndOnlyLiveCopiesDocuments) {
  TempDir tmp;
  const auto path = tmp / "v15.db";
  testing::build_version(path, 15);
  {
    auto conn = testing::connect(path);
    testing::exec(conn, kInsertFull);
  }
  auto store = testing::open_store(path);
  auto& conn = store.connection();
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search_keys"), 3);
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search"), 2);
  // The parts are text, id, app name, app id, file names and tags, one per line, with tags in
  // alphabetical order.
  EXPECT_EQ(document_of(conn, "live"), "alpha\nlive\nEditor\napp.editor\nf1.txt\nf2.txt\nhome\nwork");
  // Missing parts keep their line, so six parts always give at least five line breaks.
  EXPECT_EQ(document_of(conn, "bare"), "\nbare\n\n\n\n");
  EXPECT_EQ(document_of(conn, "gone"), std::nullopt);
  // The index is searchable, not just filled.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search WHERE item_search MATCH '\"f2.tx\"'"), 1);
}

// Plants a marker in the index, makes one change, and sees whether the marker is still there. That
// tells a re-index from no re-index even where the rebuilt document would equal the old one.
TEST(SearchTriggers, ReindexExactlyOnTheWatchedChanges) {
  struct Case {
    const char* name;
    const char* change;
    bool reindexes;
  };
  // The "same text" row writes the text column with its old value, so the triggers must compare
  // values and not just watch which columns are set.
  const Case cases[] = {
      {"text", "UPDATE items SET text = 'omega' WHERE id = 'live'", true},
      {"text to null", "UPDATE items SET text = NULL WHERE id = 'live'", true},
      {"source app", "UPDATE items SET source_app = '{\"name\":\"Term\"}' WHERE id = 'live'", true},
      {"files", "UPDATE items SET files_json = '[]' WHERE id = 'live'", true},
      {"deletion", "UPDATE items SET deleted_at = 9 WHERE id = 'live'", true},
      {"tag", "INSERT INTO tags (name) VALUES ('new'); INSERT INTO item_tags VALUES ('live', 'new')", true},
      {"untag", "DELETE FROM item_tags WHERE item_id = 'live' AND tag = 'work'", true},
      {"tag deleted", "DELETE FROM tags WHERE name = 'home'", true},
      {"rev", "UPDATE items SET rev = 'r2' WHERE id = 'live'", false},
      {"collection", "UPDATE items SET collection_id = 'c1' WHERE id = 'live'", false},
      {"same text", "UPDATE items SET text = 'alpha' WHERE id = 'live'", false},
      {"update time", "UPDATE items SET updated_at = 7, content_type = 'code' WHERE id = 'live'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each row, so that changes do not add up.
    TempDir tmp;
    auto store = testing::open_store(tmp / "tandrill.db");
    auto& conn = store.connection();
    testing::exec(conn, kInsertFull);
    // A document no trigger would write, so any re-index shows.
    testing::exec(conn,
                  "UPDATE item_search SET document = 'marker' "
                  "WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = 'live')");
    testing::exec(conn, c.change);
    // The expected document is read from the view after the change, so the table need not spell it
    // out. For the deleted copy, which has no document, both sides are empty.
    const auto expected =
        c.reindexes ? testing::query_text(conn, "SELECT document FROM item_search_documents WHERE item_id = 'live'")
                    : std::optional<std::string>("marker");
    EXPECT_EQ(document_of(conn, "live"), expected);
    // A re-index must not leave a second key behind.
    EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search_keys WHERE item_id = 'live'"), 1);
  }
}

// Follows one copy from tombstone to live and another to full deletion. A key lasts as long as the
// row in items, a document only while the copy is not deleted.
TEST(SearchTriggers, TombstoneGetsAKeyButNoDocumentAndDeletionDropsBoth) {
  TempDir tmp;
  auto store = testing::open_store(tmp / "tandrill.db");
  auto& conn = store.connection();
  testing::exec(conn, kInsertFull);
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search_keys WHERE item_id = 'gone'"), 1);
  EXPECT_EQ(document_of(conn, "gone"), std::nullopt);
  // The two documents are those of live and bare.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search"), 2);

  // Clearing deleted_at must bring the document back, built from the current row.
  testing::exec(conn, "UPDATE items SET deleted_at = NULL WHERE id = 'gone'");
  EXPECT_EQ(document_of(conn, "gone"), "beta\ngone\n\n\n\n");

  testing::exec(conn, "DELETE FROM items WHERE id = 'live'");
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search_keys WHERE item_id = 'live'"), 0);
  // Both tag rows belonged to live, so none may remain once it is deleted.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_tags"), 0);
  // Still two: gone came back just before live went.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM item_search"), 2);
}

}  // namespace
}  // namespace tandrill::store
