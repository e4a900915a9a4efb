/*
 * Converts between milliseconds since 1970-01-01 UTC and text such as 1970-01-01T00:00:00.000Z,
 * using integer arithmetic alone. Formatting splits the count into a day number and a time of day,
 * and turns the day into a Gregorian date; parsing runs the other way and then formats its result
 * to confirm it.
 */
#include "tandrill/store/time.hpp"

#include <array>
#include <charconv>

namespace tandrill::time {
namespace {

// C++ division rounds toward zero, which would put moments just before 1970 on the wrong day: -1 /
// 1000 is 0, while this gives -1. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with 400-year eras and March-based years.
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. Years that start in March have the leap day last,
  // so it does not shift the other months.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                               // [0, 146096]
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives 399; undivided corrections would let it reach 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);      // [0, 365]
  // Month 0 is March. Day 306 gives 1532 / 153 = 10, hence January, and the next line makes it day
  // 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;                             // [0, 11]
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Pads with zeros but does not cut: 7 at width 3 gives 007, and a year above 9999 keeps all its
// digits.
void put(std::string& out, std::uint64_t v, int width) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  for (int pad = width - static_cast<int>(end - buf.data()); pad > 0; --pad) out.push_back('0');
  out.append(buf.data(), end);
}

}  // namespace

// For 1970-01-01 the March-based year is 1969: era 4, year 369 of it, day 306, so 584388 + 135080
// - 719468 = 0. The day is not checked against the month; February 30 runs on into March.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  if (m <= 2) y -= 1;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string format_iso(std::int64_t ms) {
  const std::int64_t days = floor_div(ms, kDayMs);
  // Not ms - days * kDayMs: near the i64 minimum that product overflows.
  std::int64_t tod = ms % kDayMs;
  // The remainder takes the sign of ms. For -1 the day is -1 and the time becomes kDayMs - 1, the
  // last millisecond of 1969.
  if (tod < 0) tod += kDayMs;
  const Civil c = civil_from_days(days);
  std::string out;
  out.reserve(32);
  if (c.year < 0) {
    out.push_back('-');
    // Negate in unsigned arithmetic; the year's magnitude is far below i64 max.
    put(out, 0 - static_cast<std::uint64_t>(c.year), 4);
  } else {
    put(out, static_cast<std::uint64_t>(c.year), 4);
  }
  out.push_back('-');
  put(out, c.month, 2);
  out.push_back('-');
  put(out, c.day, 2);
  out.push_back('T');
  put(out, static_cast<std::uint64_t>(tod / 3'600'000), 2);
  out.push_back(':');
  put(out, static_cast<std::uint64_t>(tod / 60'000 % 60), 2);
  out.push_back(':');
  put(out, static_cast<std::uint64_t>(tod / 1000 % 60), 2);
  out.push_back('.');
  put(out, static_cast<std::uint64_t>(tod % 1000), 3);
  out.push_back('Z');
  return out;
}

std::optional<std::int64_t> parse_iso(std::string_view t) {
  // Four-digit years only: the longer text format_iso gives for negative years or years above 9999
  // is not read back.
  if (t.size() != 24) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != '.' || t[23] != 'Z') {
    return std::nullopt;
  }
  bool ok = true;
  const auto field = [&](std::size_t at, std::size_t len) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') ok = false;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const std::int64_t year = field(0, 4), month = field(5, 2), day = field(8, 2),
                     hour = field(11, 2), minute = field(14, 2), second = field(17, 2),
                     milli = field(20, 3);
  if (!ok || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t ms = days_from_civil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day)) * kDayMs +
                          hour * 3'600'000 + minute * 60'000 + second * 1000 + milli;
  // Catches what the range checks let through. 2023-02-30 becomes March 2 and hour 24 becomes the
  // next day, so the text no longer matches.
  if (format_iso(ms) != t) return std::nullopt;
  return ms;
}

}  // namespace tandrill::time
