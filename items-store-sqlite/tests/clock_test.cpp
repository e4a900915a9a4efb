// The system clock's conversion of a real-time reading.

#include <gtest/gtest.h>

#include <limits>

#include "tandrill/store/clock.hpp"

namespace tandrill::store {
namespace {

TEST(SystemClock, ConversionTable) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t ms;
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, 999'999'999, 0},  // before 1970
      {std::numeric_limits<std::int64_t>::min(), 0, 0},
      {1, 999'999, 1000},  // nanoseconds truncated
      {1, 1'000'000, 1001},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      {kMax / 1000, 807'000'000, kMax},  // exactly the largest count
      {kMax / 1000, 808'000'000, kMax},  // one past it
      {kMax / 1000 + 1, 0, kMax},
      {kMax, 999'999'999, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_ms_from(c.seconds, c.nanoseconds), c.ms) << c.seconds << "s " << c.nanoseconds << "ns";
  }
}

TEST(SystemClock, ReadsTheRealTime) {
  const std::int64_t now = SystemClock().now_ms();
  EXPECT_GT(now, 1'600'000'000'000);  // after 2020: the machine's clock is set
  EXPECT_LT(now, 10'000'000'000'000);
}

}  // namespace
}  // namespace tandrill::store
