#pragma once

// The program's real-time clock.

#include <cstdint>

#include "tandrill/store/types.hpp"

namespace tandrill::store {

// Whole milliseconds of a real-time reading given as seconds and nanoseconds
// since the epoch (nanoseconds in 0..999999999): 0 before the epoch, and
// INT64_MAX when the count does not fit.
std::int64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds);

// Stateless; reads CLOCK_REALTIME.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

}  // namespace tandrill::store
