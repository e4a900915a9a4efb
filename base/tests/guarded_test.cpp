#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tandrill/base/guarded.hpp"

using tandrill::base::Guarded;

TEST(Guarded, EightThreadsIncrementingGiveTheExactTotal) {
  Guarded<long> counter(0);
  constexpr int kThreads = 8;
  constexpr int kEach = 20'000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          auto guard = counter.lock();
          ASSERT_TRUE(guard.has_value());
          // Read and write apart so that a missing lock loses updates.
          const long seen = **guard;
          **guard = seen + 1;
        }
      });
    }
  }
  EXPECT_EQ(**counter.lock(), long{kThreads} * kEach);
  EXPECT_FALSE(counter.is_poisoned());
}

TEST(Guarded, ThrowWhileHoldingPoisonsAndLaterLocksStillReachTheValue) {
  Guarded<std::vector<int>> values(std::vector<int>{1, 2});
  EXPECT_THROW(
      {
        auto guard = values.lock();
        ASSERT_TRUE(guard.has_value());
        (*guard)->push_back(3);
        throw std::runtime_error("interrupted half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(values.is_poisoned());

  {
    auto again = values.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "lock poisoned");
    // The error holds the lock and the value as the interrupted holder left it.
    EXPECT_EQ(*again.error().guard, (std::vector<int>{1, 2, 3}));
    auto guard = std::move(again.error()).into_inner();
    guard->push_back(4);
  }
  // Going on through the poison does not clear it.
  ASSERT_FALSE(values.lock().has_value());
  EXPECT_EQ(values.lock().error().guard->size(), 4u);

  values.clear_poison();
  EXPECT_FALSE(values.is_poisoned());
  auto clean = values.lock();
  ASSERT_TRUE(clean.has_value());
  EXPECT_EQ((*clean)->back(), 4);
}

namespace {

// Locks the value from its destructor, which the test runs while an
// unrelated exception unwinds.
struct TouchesOnDestruction {
  Guarded<int>& target;
  bool throw_inside = false;
  ~TouchesOnDestruction() {
    try {
      auto guard = target.lock();
      if (guard) **guard += 1;
      if (throw_inside) throw std::logic_error("thrown through the guard");
    } catch (const std::logic_error&) {
    }
  }
};

}  // namespace

TEST(Guarded, GuardInsideDestructorDuringOtherUnwindingPoisonsOnlyWhenItselfUnwound) {
  struct Case {
    bool throw_inside;
    bool poisoned;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    Guarded<int> value(0);
    try {
      TouchesOnDestruction touch{value, c.throw_inside};
      throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(value.is_poisoned(), c.poisoned) << "throw_inside=" << c.throw_inside;
    value.clear_poison();
    EXPECT_EQ(**value.lock(), 1);
  }
}

TEST(Guarded, MovedGuardKeepsTheLockUntilItsLastOwnerEnds) {
  Guarded<std::string> text(std::string("a"));
  auto take = [&] {
    auto guard = text.lock();
    return std::move(*guard);
  };
  {
    auto held = take();
    held->append("b");
    std::jthread other([&] { **text.lock() += "c"; });
    // `other` cannot get in while `held` lives; it appends after us.
    held->append("d");
    auto moved_again = std::move(held);
    moved_again->append("e");
  }
  EXPECT_EQ(**text.lock(), "abdec");
  EXPECT_FALSE(text.is_poisoned());
}
