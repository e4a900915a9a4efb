#pragma once

// Small pieces the in-process latency benchmarks share: XCB replies freed on
// scope exit, and steady-clock stamps as nanoseconds and millisecond spans.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tandrill::bench {

using Clock = std::chrono::steady_clock;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// CLOCK_MONOTONIC nanoseconds, the clock the fake portal stamps its calls with.
inline std::int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace tandrill::bench
