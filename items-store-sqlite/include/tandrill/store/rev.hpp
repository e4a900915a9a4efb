#pragma once

// Revisions order every stored change across devices; the revision clock
// issues this device's revisions and never goes backwards.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

struct Rev {
  std::string device;
  std::int64_t ms = 0;
  std::int64_t counter = 0;

  // Exactly 13 digits, "-", 6 digits, "-", then a non-empty device id without
  // LF, CR, U+2028 or U+2029. Works on bytes; any failure gives none.
  static std::optional<Rev> parse(std::string_view text);
  // By ms, then counter, then the device ids as UTF-16 code units (bytes
  // break a tie between ids that are not valid UTF-8).
  static std::strong_ordering compare(const Rev& a, const Rev& b);

  // Milliseconds padded to at least 13 digits, the counter to at least 6.
  std::string text() const;

  friend bool operator==(const Rev&, const Rev&) = default;
};

inline constexpr std::int64_t kMaxRevCounter = 999999;
// Times the clock accepts: 0 up to, not including, this.
inline constexpr std::int64_t kRevTimeLimit = 10000000000000;

class RevClock;

// Revisions issued one after another as repeated RevClock::next_rev calls
// would issue them, with the clock read at the first and written by finish().
class RevRun {
 public:
  StoreResult<std::string> next();
  // Stores the last revision issued, if any.
  StoreResult<void> finish();

 private:
  friend class RevClock;
  RevRun(const RevClock& clock, sql::Connection& conn, std::int64_t now_ms)
      : clock_(&clock), conn_(&conn), now_ms_(now_ms) {}
  const RevClock* clock_;
  sql::Connection* conn_;
  std::int64_t now_ms_;
  bool read_ = false;
  bool issued_ = false;
  std::optional<Rev> last_;
};

// The clock's state is the single rev_clock row, read and written inside the
// caller's transaction; only the device id is held here.
class RevClock {
 public:
  explicit RevClock(std::string device_id) : device_id_(std::move(device_id)) {}

  const std::string& device_id() const { return device_id_; }

  // The row's revision (its NULL device standing for our own), else the
  // greatest copy revision, else none.
  StoreResult<std::optional<Rev>> current(sql::Connection& conn) const;
  StoreResult<std::optional<std::string>> current_text(sql::Connection& conn) const;
  // Issues and stores a revision greater than the current one.
  StoreResult<std::string> next_rev(sql::Connection& conn, std::int64_t now_ms) const;
  // The revisions `count` calls of next_rev in a row would issue, with one
  // read and one write of the clock (none at all for a count of 0).
  StoreResult<std::vector<std::string>> next_revs(sql::Connection& conn, std::int64_t now_ms,
                                                  std::size_t count) const;
  // A run of revisions inside the caller's transaction.
  RevRun run(sql::Connection& conn, std::int64_t now_ms) const { return RevRun(*this, conn, now_ms); }
  // Moves the clock up to a revision seen elsewhere, keeping its device.
  StoreResult<void> observe(sql::Connection& conn, const Rev& rev) const;
  // Upserts row 1 of rev_clock.
  StoreResult<void> store(sql::Connection& conn, const Rev& rev) const;

 private:
  std::string device_id_;
};

}  // namespace tandrill::store
