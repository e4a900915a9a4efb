/*
 * Reads, orders and prints revisions made of a millisecond time, a counter and a device, and
 * issues new ones that keep rising even when the given time stalls or steps back. Issuing runs
 * from current(), which reads the stored clock row or falls back to the newest item revision,
 * through successor() to store(). The single rev_clock row is the shared state, so a revision that
 * is handed out but not stored could be handed out again. RevRun spreads this path over several
 * calls: next() reads the clock once and counts in memory, and finish() must follow to save the
 * last one.
 */
#include "tandrill/store/rev.hpp"

#include <algorithm>

#include "tandrill/base/text.hpp"
#include "tandrill/store/schema.hpp"
#include "decimal.hpp"

namespace tandrill::store {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does not check for overflow, so the input must be checked digits; the longest run parse() passes
// is 13, far inside 64 bits.
std::int64_t decimal(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::optional<Rev> Rev::parse(std::string_view text) {
  // The shortest form is 13 + 1 + 6 + 1 + 1 = 22 bytes, which forces a device of at least one
  // byte. In "1700000000000-000003-mac" the dashes sit at 13 and 20 and the device starts at 21,
  // so it may contain dashes itself.
  if (text.size() < 22) return std::nullopt;
  const std::string_view ms = text.substr(0, 13);
  const std::string_view counter = text.substr(14, 6);
  if (!all_digits(ms) || text[13] != '-' || !all_digits(counter) || text[20] != '-') {
    return std::nullopt;
  }
  const std::string_view device = text.substr(21);
  // A line break in the device would split the text forms that carry it.
  for (std::string_view bad : {"\n", "\r", "\u2028", "\u2029"}) {
    if (device.find(bad) != std::string_view::npos) return std::nullopt;
  }
  return Rev{std::string(device), decimal(ms), decimal(counter)};
}

std::strong_ordering Rev::compare(const Rev& a, const Rev& b) {
  if (auto c = a.ms <=> b.ms; c != 0) return c;
  if (auto c = a.counter <=> b.counter; c != 0) return c;
  if (a.device == b.device) return std::strong_ordering::equal;
  // Devices are ordered by UTF-16 code units, which differs from byte order above the basic plane:
  // U+1F600 starts with unit D83D and sorts before U+FF5E, while its UTF-8 bytes sort after.
  const std::u16string ua = base::text::to_utf16(a.device);
  const std::u16string ub = base::text::to_utf16(b.device);
  if (auto c = std::lexicographical_compare_three_way(ua.begin(), ua.end(), ub.begin(), ub.end()); c != 0) {
    return c;
  }
  // Distinct invalid UTF-8 sequences both become U+FFFD; the bytes keep such
  // revisions apart, since equal revisions must be identical.
  return a.device <=> b.device;
}

std::string Rev::text() const {
  return detail::zero_padded(ms, 13) + "-" + detail::zero_padded(counter, 6) + "-" + device;
}

StoreResult<std::optional<Rev>> RevClock::current(sql::Connection& conn) const {
  auto stmt = sql::Statement::prepare(conn, "SELECT last_ms, counter, device_id FROM rev_clock WHERE id = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    Rev rev;
    rev.ms = stmt->column_int64(0);
    rev.counter = stmt->column_int64(1);
    // The device_id column is nullable because it was added after the table; a null is read as
    // this clock's own device.
    rev.device = stmt->column_optional_text(2).value_or(device_id_);
    return rev;
  }
  // With no clock row yet, the newest item revision is the floor, so new revisions still sort
  // after the stored ones.
  return schema::newest_rev(conn);
}

StoreResult<std::optional<std::string>> RevClock::current_text(sql::Connection& conn) const {
  auto cur = current(conn);
  if (!cur) return std::unexpected(cur.error());
  if (!*cur) return std::optional<std::string>();
  return std::optional<std::string>((*cur)->text());
}

namespace {

StoreError bad_time(std::int64_t now_ms) {
  return StoreError::clock_failure("time must be unix milliseconds, got " + std::to_string(now_ms));
}

bool valid_time(std::int64_t now_ms) {
  // The unsigned cast rejects negative times with the same comparison: -1 becomes 2^64 - 1, far
  // above the limit.
  return static_cast<std::uint64_t>(now_ms) < static_cast<std::uint64_t>(kRevTimeLimit);
}

// The revision after `cur` at `now_ms`.
StoreResult<Rev> successor(const std::optional<Rev>& cur, const std::string& device, std::int64_t now_ms) {
  Rev next{device, now_ms, 0};
  // When time has not moved past the last revision, its millisecond is kept and the counter steps.
  // With cur at 1000 and counter 4, a now_ms of 990 gives 1000 and counter 5, which sorts later
  // whatever the two devices are.
  if (cur && now_ms <= cur->ms) {
    next.ms = cur->ms;
    next.counter = cur->counter + 1;
    if (next.counter > kMaxRevCounter) {
      return std::unexpected(
          StoreError::clock_failure("more than " + std::to_string(kMaxRevCounter) + " revs in one millisecond"));
    }
  }
  return next;
}

}  // namespace

StoreResult<std::string> RevClock::next_rev(sql::Connection& conn, std::int64_t now_ms) const {
  if (!valid_time(now_ms)) return std::unexpected(bad_time(now_ms));
  auto cur = current(conn);
  if (!cur) return std::unexpected(cur.error());
  auto next = successor(*cur, device_id_, now_ms);
  if (!next) return std::unexpected(next.error());
  if (auto r = store(conn, *next); !r) return std::unexpected(r.error());
  return next->text();
}

StoreResult<std::string> RevRun::next() {
  if (!valid_time(now_ms_)) return std::unexpected(bad_time(now_ms_));
  // A separate flag is needed because last_ may still be empty after a successful read. Later
  // calls build on last_ alone, so nothing else should move the clock before finish().
  if (!read_) {
    auto cur = clock_->current(*conn_);
    if (!cur) return std::unexpected(cur.error());
    last_ = std::move(*cur);
    read_ = true;
  }
  auto next = successor(last_, clock_->device_id(), now_ms_);
  if (!next) return std::unexpected(next.error());
  last_ = std::move(*next);
  issued_ = true;
  return last_->text();
}

StoreResult<void> RevRun::finish() {
  // Nothing issued means nothing to save, and last_ may be empty here.
  if (!issued_) return {};
  return clock_->store(*conn_, *last_);
}

StoreResult<std::vector<std::string>> RevClock::next_revs(sql::Connection& conn, std::int64_t now_ms,
                                                          std::size_t count) const {
  std::vector<std::string> out;
  if (count == 0) return out;
  if (!valid_time(now_ms)) return std::unexpected(bad_time(now_ms));
  auto cur = current(conn);
  if (!cur) return std::unexpected(cur.error());
  std::optional<Rev> last = std::move(*cur);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto next = successor(last, device_id_, now_ms);
    if (!next) return std::unexpected(next.error());
    out.push_back(next->text());
    last = std::move(*next);
  }
  // Stored once for the whole batch; if the counter runs out midway, the clock row stays as it
  // was.
  if (auto r = store(conn, *last); !r) return std::unexpected(r.error());
  return out;
}

StoreResult<void> RevClock::observe(sql::Connection& conn, const Rev& rev) const {
  auto cur = current(conn);
  if (!cur) return std::unexpected(cur.error());
  // The clock only moves forward here, so an older or equal revision leaves the row untouched.
  if (!*cur || Rev::compare(rev, **cur) > 0) return store(conn, rev);
  return {};
}

StoreResult<void> RevClock::store(sql::Connection& conn, const Rev& rev) const {
  auto stmt = sql::Statement::prepare(conn,
                                      "INSERT INTO rev_clock (id, last_ms, counter, device_id) VALUES (1, ?1, ?2, ?3) "
                                      "ON CONFLICT (id) DO UPDATE SET last_ms = excluded.last_ms, "
                                      "counter = excluded.counter, device_id = excluded.device_id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind_int64(1, rev.ms); !r) return r;
  if (auto r = stmt->bind_int64(2, rev.counter); !r) return r;
  if (auto r = stmt->bind_text(3, rev.device); !r) return r;
  return stmt->run();
}

}  // namespace tandrill::store
