// Revisions: their text form and order, and the clock that issues them.

#include <gtest/gtest.h>

#include "tandrill/store/rev.hpp"
#include "tandrill/store/schema.hpp"
#include "test_support.hpp"

namespace tandrill::store {
namespace {

using testing::TempDir;

// Checks how revisions are read, written and ordered, and how the store's clock issues them. The
// plain tests work on revision values alone. The fixture tests open a store on a temporary
// database and drive its clock over the store's own connection, then read the clock row back to
// see what was persisted. The clock continues from what is stored, so tests that run several cases
// clear that row before each one.
TEST(Rev, ParseTable) {
  struct Case {
    std::string text;
    std::optional<Rev> expected;
  };
  const Case cases[] = {
      {"0000000000001-000000-d", Rev{"d", 1, 0}},
      {"9999999999999-999999-dev-with-dashes", Rev{"dev-with-dashes", 9999999999999, 999999}},
      {"1700000000000-000042-\xc3\xa9t\xc3\xa9", Rev{"\xc3\xa9t\xc3\xa9", 1700000000000, 42}},
      {"0000000000001-000000--", Rev{"-", 1, 0}},
      {"0000000000001-000000- tab\there", Rev{" tab\there", 1, 0}},
      {"000000000001-000000-d", std::nullopt},    // 12 digits
      {"00000000000001-000000-d", std::nullopt},  // 14 digits
      {"0000000000001-0000000-d", std::nullopt},
      {"0000000000001-00000-dd", std::nullopt},
      {"0000000000001-000000-", std::nullopt},
      {"0000000000001-000000", std::nullopt},
      {"+000000000001-000000-d", std::nullopt},
      {"-000000000001-000000-d", std::nullopt},
      {"000000000000a-000000-d", std::nullopt},
      {"0000000000001_000000-d", std::nullopt},
      {"0000000000001-000000_d", std::nullopt},
      {"0000000000001-000000-a\nb", std::nullopt},
      {"0000000000001-000000-a\rb", std::nullopt},
      {"0000000000001-000000-a\xe2\x80\xa8", std::nullopt},
      {"0000000000001-000000-\xe2\x80\xa9z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rev::parse(c.text), c.expected) << c.text;
    // An accepted text must also format back to exactly the same bytes, so each revision in the
    // table has a single spelling.
    if (c.expected) {
      EXPECT_EQ(c.expected->text(), c.text);
    }
  }
}

TEST(Rev, TextPadsToAtLeastTheFixedWidths) {
  EXPECT_EQ((Rev{"d", 1, 0}.text()), "0000000000001-000000-d");
  // The widths are minimums for writing: 14 and 7 digits come out whole instead of being cut.
  // Reading is stricter, since the parse table refuses those lengths.
  EXPECT_EQ((Rev{"d", 12345678901234, 1234567}.text()), "12345678901234-1234567-d");
}

TEST(Rev, CompareTable) {
  using std::strong_ordering;
  struct Case {
    Rev a;
    Rev b;
    strong_ordering expected;
  };
  // Device order follows UTF-16 units, not bytes: EF BD A1 sorts below F0 90 80 80 as bytes, yet
  // the expected answer is greater. Where decoding makes two names alike, as with FE and FF, the
  // order must still tell them apart, or two devices' revisions would count as equal.
  const Case cases[] = {
      {{"z", 1, 9}, {"a", 2, 0}, strong_ordering::less},       // ms first
      {{"z", 5, 2}, {"a", 5, 10}, strong_ordering::less},      // then counter, numerically
      {{"a", 5, 2}, {"b", 5, 2}, strong_ordering::less},       // then device
      {{"dev", 5, 2}, {"dev", 5, 2}, strong_ordering::equal},
      {{"ab", 5, 2}, {"a", 5, 2}, strong_ordering::greater},
      // U+FF61 is below U+10000 as a code point but above its surrogates D800 DC00.
      {{"\xef\xbd\xa1", 5, 2}, {"\xf0\x90\x80\x80", 5, 2}, strong_ordering::greater},
      {{"\xf0\x90\x80\x80", 5, 2}, {"\xef\xbd\xa1", 5, 2}, strong_ordering::less},
      // Both decode to U+FFFD, yet they are different devices.
      {{"\xfe", 5, 2}, {"\xff", 5, 2}, strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rev::compare(c.a, c.b), c.expected) << c.a.text() << " vs " << c.b.text();
  }
}

// Members are built in declaration order and destroyed in reverse. The directory must therefore
// come before the store inside it, and the store before the two references taken from it.
class RevClockTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  SqliteItemStore store_ = testing::open_store(tmp_ / "tandrill.db");
  sql::Connection& conn_ = store_.connection();
  const RevClock& clock_ = store_.rev_clock();
  const std::string own_ = std::string(testing::kDevice);

  // Joins the clock row into one string, such as "5/999999/" and the device, or gives nullopt when
  // there is no row. The coalesce is needed because joining with NULL in SQL would make the whole
  // string NULL.
  std::optional<std::string> row() {
    return testing::query_text(conn_, "SELECT last_ms || '/' || counter || '/' || coalesce(device_id, 'NULL') "
                                      "FROM rev_clock");
  }
};

TEST_F(RevClockTest, IssuesIncreasingRevisions) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::string last;
  };
  // A time that does not pass the stored one keeps the stored millisecond and raises the counter.
  // Times 5, 4, 3, 2 thus give 5-0, 5-1, 5-2 and 5-3, while 5, 5, 5, 6 ends at 6 with the counter
  // back at 0.
  const Case cases[] = {
      {"first", {1700000000000}, "1700000000000-000000-"},
      {"zero", {0}, "0000000000000-000000-"},
      {"last readable ms", {9999999999999}, "9999999999999-000000-"},
      {"same ms", {1700000000000, 1700000000000}, "1700000000000-000001-"},
      {"earlier keeps ms", {1700000000000, 1699999999000}, "1700000000000-000001-"},
      {"later resets counter", {5, 5, 5, 6}, "0000000000006-000000-"},
      {"stuck clock", {5, 4, 3, 2}, "0000000000005-000003-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the case at 9999999999999 would hold the later cases at that millisecond.
    testing::exec(conn_, "DELETE FROM rev_clock");
    std::string text;
    for (auto t : c.times) {
      auto r = clock_.next_rev(conn_, t);
      ASSERT_TRUE(r) << r.error();
      text = *r;
    }
    EXPECT_EQ(text, c.last + own_);
    EXPECT_EQ(clock_.current_text(conn_).value(), text);
  }
}

TEST_F(RevClockTest, RefusedTimesWriteNothing) {
  // The values just outside the range on both sides, then the extremes of the type. 10000000000000
  // is the first number with 14 digits, which the text form could not read back.
  for (std::int64_t t : {std::int64_t{-1}, std::int64_t{10000000000000}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    auto r = clock_.next_rev(conn_, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::clock_failure("time must be unix milliseconds, got " + std::to_string(t)));
    EXPECT_EQ(row(), std::nullopt);
  }
  EXPECT_EQ(clock_.next_rev(conn_, -1).error().display(), "rev clock: time must be unix milliseconds, got -1");
}

TEST_F(RevClockTest, CounterLimitLeavesTheRowUnchanged) {
  // Stores the highest counter directly, so the limit is reached without issuing a million
  // revisions.
  ASSERT_TRUE(clock_.store(conn_, Rev{own_, 5, 999999}));
  // Both the same and an earlier time stay at millisecond 5, where the next counter would be
  // 1000000.
  for (std::int64_t t : {5, 4}) {
    auto r = clock_.next_rev(conn_, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::clock_failure("more than 999999 revs in one millisecond"));
    EXPECT_EQ(row(), "5/999999/" + own_);
  }
  // A later millisecond starts again at counter 0, so reaching the limit blocks the clock only
  // until time moves on.
  EXPECT_EQ(clock_.next_rev(conn_, 6), "0000000000006-000000-" + own_);
}

// A run, and a batch, issue what one next_rev call after another issues,
// fail at the same revision, and write the clock once.
TEST_F(RevClockTest, RunsAndBatchesIssueWhatSingleCallsIssue) {
  struct Case {
    const char* name;
    std::optional<Rev> start;  // none: no clock row
    std::int64_t now;
    std::size_t count;
  };
  // With the clock ahead at 200-3, four revisions at time 100 are 200-4 to 200-7. From counter
  // 999997, two succeed and the third fails. Asking for none succeeds even with the counter at its
  // limit.
  const Case cases[] = {
      {"no row", std::nullopt, 100, 3},
      {"clock behind", Rev{own_, 50, 7}, 100, 3},
      {"clock ahead", Rev{"remote", 200, 3}, 100, 4},
      {"same ms", Rev{own_, 100, 1}, 100, 2},
      {"counter runs out", Rev{own_, 100, 999997}, 100, 4},
      {"none", Rev{own_, 100, 999999}, 100, 0},
      {"refused time", std::nullopt, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each of the three ways of issuing must start from the same row, or the later ones would
    // continue from the earlier ones.
    const auto reset = [&] {
      testing::exec(conn_, "DELETE FROM rev_clock");
      if (c.start) {
        ASSERT_TRUE(clock_.store(conn_, *c.start));
      }
    };
    reset();
    std::vector<std::string> single;
    std::optional<StoreError> failure;
    for (std::size_t i = 0; i < c.count && !failure; ++i) {
      auto r = clock_.next_rev(conn_, c.now);
      if (r) {
        single.push_back(*r);
      } else {
        failure = r.error();
      }
    }
    const auto row_after_single = row();

    reset();
    auto run = clock_.run(conn_, c.now);
    std::vector<std::string> ran;
    std::optional<StoreError> run_failure;
    for (std::size_t i = 0; i < c.count && !run_failure; ++i) {
      auto r = run.next();
      if (r) {
        ran.push_back(*r);
      } else {
        run_failure = r.error();
      }
    }
    // The row is compared only after finish, which must succeed even when next has already failed.
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(ran, single);
    EXPECT_EQ(run_failure, failure);
    if (!failure) {
      EXPECT_EQ(row(), row_after_single);
    }

    reset();
    auto batch = clock_.next_revs(conn_, c.now, c.count);
    // A batch is all or nothing for the caller: it returns the error alone, without the revisions
    // that single calls issued before failing.
    if (failure) {
      ASSERT_FALSE(batch);
      EXPECT_EQ(batch.error(), *failure);
    } else {
      ASSERT_TRUE(batch) << batch.error();
      EXPECT_EQ(*batch, single);
      EXPECT_EQ(row(), row_after_single);
    }
  }
}

TEST_F(RevClockTest, ObserveMovesOnlyForward) {
  ASSERT_EQ(clock_.next_rev(conn_, 100), "0000000000100-000000-" + own_);
  // An earlier millisecond, the very revision already stored, and a tie on millisecond and counter
  // from another device all leave the row as it was.
  for (const Rev& older : {Rev{"remote", 99, 5}, Rev{own_, 100, 0}, Rev{"A", 100, 0}}) {
    ASSERT_TRUE(clock_.observe(conn_, older));
    EXPECT_EQ(row(), "100/0/" + own_) << older.text();
  }
  ASSERT_TRUE(clock_.observe(conn_, Rev{"remote", 200, 3}));
  EXPECT_EQ(row(), "200/3/remote");
  EXPECT_EQ(clock_.current_text(conn_).value(), "0000000000200-000003-remote");
  // Time 150 is behind the observed 200, so the counter goes from 3 to 4. The new revision carries
  // our own device and sorts after the remote one.
  EXPECT_EQ(clock_.next_rev(conn_, 150), "0000000000200-000004-" + own_);
}

TEST_F(RevClockTest, WithoutARowTheCopiesDecide) {
  EXPECT_EQ(clock_.current(conn_).value(), std::nullopt);
  EXPECT_EQ(clock_.current_text(conn_).value(), std::nullopt);

  testing::exec(conn_,
                "INSERT INTO items (id, source, created_at, updated_at, rev, deleted_at) VALUES "
                "('a', 'local', 1, 1, '0000000000300-000001-x', NULL),"
                "('b', 'local', 1, 1, '0000000000300-000007-y', 9),"  // a tombstone counts too
                "('c', 'local', 1, 1, '0000000000299-000009-z', NULL)");
  // Millisecond decides before counter, so 300-7 wins over 299-9.
  EXPECT_EQ(schema::newest_rev(conn_).value(), (Rev{"y", 300, 7}));
  EXPECT_EQ(clock_.next_rev(conn_, 10), "0000000000300-000008-" + own_);

  // The new row says 50 while the copies reach 300, which shows that an existing row takes
  // precedence over them.
  testing::exec(conn_, "DELETE FROM rev_clock; INSERT INTO rev_clock (id, last_ms, counter) VALUES (1, 50, 2)");
  EXPECT_EQ(clock_.current(conn_).value(), (Rev{own_, 50, 2}));  // a NULL device is our own
}

TEST_F(RevClockTest, UnparsableCopyRevisionWithoutARowIsCorrupt) {
  testing::exec(conn_,
                "INSERT INTO items (id, source, created_at, updated_at, rev) VALUES "
                "('a', 'local', 1, 1, '0000000000300-000001-x'), ('b', 'local', 1, 1, '1-0-d')");
  // One bad revision is enough, even beside a readable one and with a time of 1000 that is later
  // than both.
  const auto corrupt = StoreError::corrupt("a stored revision is not in the fixed-width form");
  EXPECT_EQ(clock_.next_rev(conn_, 1000).error(), corrupt);
  EXPECT_EQ(clock_.current(conn_).error(), corrupt);
  EXPECT_EQ(row(), std::nullopt);
  // Once a row exists the copies are no longer read.
  EXPECT_EQ(clock_.observe(conn_, Rev{"r", 1, 0}).error(), corrupt);
  // Unlike observe, store succeeds here, and the row it writes lets the clock issue again while
  // the bad copy is still in the table.
  ASSERT_TRUE(clock_.store(conn_, Rev{"r", 1, 0}));
  EXPECT_EQ(clock_.next_rev(conn_, 1000), "0000000001000-000000-" + own_);
}

}  // namespace
}  // namespace tandrill::store
