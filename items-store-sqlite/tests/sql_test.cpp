// The SQLite layer: byte-exact texts, errors with SQLite's messages, and the
// transaction guard's rollback rules.

#include <gtest/gtest.h>

#include "tandrill/store/sql.hpp"
#include "test_support.hpp"

namespace tandrill::store::sql {
namespace {

using testing::TempDir;

TEST(Sql, TextsKeepEveryByte) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  testing::exec(*conn, "CREATE TABLE t (v TEXT)");
  // The NUL cases need explicit lengths, and the last value ends in a byte that is not valid
  // UTF-8.
  const std::string values[] = {std::string("a\0b", 3), std::string(1, '\0'), "", "\xc3\xa9\xff"};
  for (const auto& v : values) {
    // The cast is needed because SQLite's length() of a text stops at the first NUL: a, NUL, b
    // would count as 1 instead of 3.
    auto ins = Statement::prepare(*conn, "INSERT INTO t (v) VALUES (?1) RETURNING v, length(CAST(v AS BLOB))");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind_text(1, v));
    // Comparing with true demands both that the step succeeded and that it produced a row.
    ASSERT_EQ(ins->step(), true);
    EXPECT_EQ(ins->column_text(0), v);
    EXPECT_EQ(ins->column_int64(1), static_cast<std::int64_t>(v.size()));
    EXPECT_FALSE(ins->column_is_null(0));
  }
  auto null_row = Statement::prepare(*conn, "SELECT NULL, 5");
  ASSERT_TRUE(null_row && null_row->step().value());
  EXPECT_EQ(null_row->column_optional_text(0), std::nullopt);
  EXPECT_EQ(null_row->column_optional_int64(1), 5);
}

TEST(Sql, FailuresCarrySqliteMessages) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  EXPECT_EQ(Statement::prepare(*conn, "SELEC 1").error(), StoreError::storage("near \"SELEC\": syntax error"));
  // A NUL in the path is refused, since a C string would silently end there and name another file.
  EXPECT_EQ(Connection::open(std::string("a\0b", 3)).error().kind(), StoreError::Kind::Storage);

  // A batch stops at its first failing statement.
  auto r = conn->exec("CREATE TABLE a (x UNIQUE); INSERT INTO a VALUES (1); INSERT INTO a VALUES (1); "
                      "CREATE TABLE b (x)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::storage("UNIQUE constraint failed: a.x"));
  // The table after the failing insert must not exist, which shows that the rest of the batch was
  // not run.
  EXPECT_EQ(testing::query_int(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'b'"), 0);
}

TEST(Sql, TransactionGuard) {
  TempDir tmp;
  auto conn = testing::connect(tmp / "t.db");
  testing::exec(conn, "CREATE TABLE t (x)");
  {
    // The inner block ends the guard's life before the checks, so they see what its destructor
    // did.
    auto tx = Transaction::immediate(conn);
    ASSERT_TRUE(tx);
    testing::exec(conn, "INSERT INTO t VALUES (1)");
  }  // dropped without commit
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM t"), 0);
  {
    auto tx = Transaction::deferred(conn);
    ASSERT_TRUE(tx);
    testing::exec(conn, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM t"), 1);
  {
    // The transaction already ended inside SQLite: the guard must not roll back
    // again (there is nothing open) and must not fail.
    auto tx = Transaction::immediate(conn);
    ASSERT_TRUE(tx);
    testing::exec(conn, "ROLLBACK");
    testing::exec(conn, "INSERT INTO t VALUES (3)");  // autocommitted
  }
  // Rows 2 and 3 are there: the guard did not undo the insert made after the manual rollback.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM t"), 2);
  {
    // A COMMIT that fails leaves the transaction open; commit() rolls it back.
    testing::exec(conn, "CREATE TABLE parent (id PRIMARY KEY); CREATE TABLE child (p REFERENCES parent (id));"
                        "PRAGMA foreign_keys = 1");
    auto tx = Transaction::immediate(conn);
    ASSERT_TRUE(tx);
    // Deferring moves the foreign key check to COMMIT, so the insert passes although parent is
    // empty, and the failure comes from commit() itself.
    testing::exec(conn, "PRAGMA defer_foreign_keys = 1; INSERT INTO child VALUES (7); INSERT INTO t VALUES (4)");
    auto r = tx->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::storage("FOREIGN KEY constraint failed"));
    EXPECT_FALSE(conn.in_transaction());
  }
  // The rollback takes row 4 along with the child row, so the count stays at 2.
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM t"), 2);
  EXPECT_EQ(testing::query_int(conn, "SELECT count(*) FROM child"), 0);
}

}  // namespace
}  // namespace tandrill::store::sql
