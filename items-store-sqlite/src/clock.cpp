/*
 * Turns the system's wall clock into whole milliseconds since the Unix epoch, with times before it
 * read as 0 and times too large held at the 64-bit maximum.
 */
#include "tandrill/store/clock.hpp"

#include <time.h>

#include <limits>

namespace tandrill::store {

std::int64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t extra_ms = nanoseconds / 1'000'000;
  // Dividing the limit instead of multiplying the seconds keeps this test itself from overflowing.
  if (seconds > (kMax - extra_ms) / 1000) return kMax;
  return seconds * 1000 + extra_ms;
}

std::int64_t SystemClock::now_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return unix_ms_from(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec));
}

}  // namespace tandrill::store
