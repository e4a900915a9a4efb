/*
 * Checks the conversion between milliseconds since the epoch and ISO text in both directions.
 * Formatting accepts the whole 64-bit range, while parsing accepts just the one fixed form with a
 * four-digit year. Tables cover the edges, and a random round trip covers the values between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "tandrill/store/time.hpp"

namespace t = tandrill::time;

TEST(IsoTime, FormatsAroundTheEpochAndTheReadableEnds) {
  struct Row {
    std::int64_t ms;
    const char* text;
  };
  const Row rows[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1709208000000, "2024-02-29T12:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {-62167219200001, "-0001-12-31T23:59:59.999Z"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(t::format_iso(r.ms), r.text) << r.ms;
  }
  // One character more than the usual 24, because the year needs five digits. That is why parsing
  // has no match for it.
  EXPECT_EQ(t::format_iso(253402300800000).size(), 25u);
  EXPECT_EQ(t::parse_iso("0000-01-01T00:00:00.000Z"), -62167219200000);
  EXPECT_EQ(t::parse_iso("9999-12-31T23:59:59.999Z"), 253402300799999);
}

TEST(IsoTime, ExtremeValuesFormatWithoutOverflow) {
  // UBSan is on in the test build: these must not overflow.
  const std::string lo = t::format_iso(std::numeric_limits<std::int64_t>::min());
  const std::string hi = t::format_iso(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(lo.front(), '-');
  // The smallest value ends in 808 milliseconds below zero. Rounding down to a whole second leaves
  // 1000 - 808 = 192.
  EXPECT_EQ(lo.substr(lo.size() - 5), ".192Z");
  EXPECT_EQ(hi, "292278994-08-17T07:12:55.807Z");
  EXPECT_FALSE(t::parse_iso(lo));
  EXPECT_FALSE(t::parse_iso(hi));
}

TEST(IsoTime, ParseRefusesEveryOtherForm) {
  for (const char* bad : {
           "2023-02-29T12:00:00.000Z",   // not a leap year
           "2024-04-31T00:00:00.000Z",   // 30-day month
           "2024-01-01T12:00:00.000+00:00",
           "2024-01-01T12:00:00.000000Z",
           "2024-01-01t12:00:00.000Z",
           "2024-01-01T12:00:00.000z",
           "2024-01-01T24:00:00.000Z",
           "2024-01-01T23:60:00.000Z",
           "2024-01-01T23:59:60.000Z",
           "2024-01-01 12:00:00.000Z",
           "2024-00-01T12:00:00.000Z",
           "2024-13-01T12:00:00.000Z",
           "2024-01-00T12:00:00.000Z",
           "2024-01-01T12:00:00.00Z",
           "+024-01-01T12:00:00.000Z",
           "2024-01-01T1:00:00.0000Z",
           "10000-01-01T00:00:00.000Z",
           "",
       }) {
    EXPECT_FALSE(t::parse_iso(bad).has_value()) << bad;
  }
  EXPECT_TRUE(t::parse_iso("2024-02-29T12:00:00.000Z").has_value());
}

TEST(IsoTime, RoundTripsAcrossTheReadableRange) {
  // The fixed seed makes a failure repeat with the same values.
  std::mt19937_64 rng(7);
  // Both bounds are included and match the first and last readable moments in the table above.
  std::uniform_int_distribution<std::int64_t> any(-62167219200000, 253402300799999);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t ms = any(rng);
    ASSERT_EQ(t::parse_iso(t::format_iso(ms)), ms) << ms;
  }
}

TEST(IsoTime, DaysFromCivil) {
  EXPECT_EQ(t::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(t::days_from_civil(1969, 12, 31), -1);
  // 30 years of 365 days make 10950, the seven leap days from 1972 to 1996 make it 10957, and
  // January and February 2000 add 31 + 29.
  EXPECT_EQ(t::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(t::days_from_civil(0, 1, 1), -719528);
}
