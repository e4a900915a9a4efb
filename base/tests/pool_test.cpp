#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tandrill/base/pool.hpp"

namespace pool = tandrill::base::pool;
using pool::BlockingPool;
using pool::Failure;
using pool::Pool;
using pool::TaskPool;

namespace {

std::size_t cores() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

// Held closed until the test opens it; jobs wait on it instead of sleeping.
class Gate {
 public:
  void wait() { open_.wait(false); }
  void open() {
    open_ = true;
    open_.notify_all();
  }

 private:
  std::atomic<bool> open_{false};
};

}  // namespace

TEST(BlockingPool, GrowsUntilEveryJobWaitingOnTheOthersCanFinish) {
  // Each job waits until all have arrived, so they finish only if the pool
  // runs all of them at once: more than the cores, more than a fixed pool.
  BlockingPool blocking;
  const std::size_t jobs = 3 * cores();
  std::latch all_arrived(static_cast<std::ptrdiff_t>(jobs));
  std::vector<pool::Task<std::size_t>> tasks;
  for (std::size_t i = 0; i < jobs; ++i) {
    tasks.push_back(blocking.submit([&all_arrived, i] {
      all_arrived.arrive_and_wait();
      return i;
    }));
  }
  for (std::size_t i = 0; i < jobs; ++i) {
    auto result = tasks[i].wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, i);
  }
}

TEST(Pools, TaskJobCompletesWhileManyBlockingJobsWait) {
  TaskPool tasks;
  BlockingPool blocking;
  Gate gate;
  std::vector<pool::Task<void>> waits;
  for (int i = 0; i < 64; ++i) waits.push_back(blocking.submit([&] { gate.wait(); }));

  auto quick = tasks.submit([] { return std::string("done"); });
  EXPECT_EQ(quick.wait(), "done");

  gate.open();
  for (auto& w : waits) EXPECT_TRUE(w.wait().has_value());
}

TEST(Pools, EscapingExceptionBecomesTheFailure) {
  struct Case {
    const char* name;
    std::function<int()> job;
    std::string message;
  };
  const Case cases[] = {
      {"runtime_error", [] () -> int { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"derived logic_error", [] () -> int { throw std::out_of_range("index 7"); }, "index 7"},
      {"not a std::exception", [] () -> int { throw 42; }, "unknown exception"},
      {"plain value", [] { return 5; }, ""},
  };
  TaskPool tasks(2);
  for (const auto& c : cases) {
    auto result = tasks.submit(c.job).wait();
    if (c.message.empty()) {
      EXPECT_EQ(result, 5) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
  // The pool's threads survived every throw.
  EXPECT_EQ(tasks.submit([] { return 1; }).wait(), 1);
  EXPECT_EQ(tasks.thread_count(), 2u);
}

TEST(Pools, ThenRunsTheContinuationOnTheNamedPoolWithTheResult) {
  TaskPool tasks(2);
  BlockingPool blocking;

  auto chained = blocking.submit([] { return 20; })
                     .then(tasks, [&](std::expected<int, Failure> r) {
                       EXPECT_EQ(Pool::current(), &tasks);
                       return *r + 1;
                     })
                     .then(blocking, [&](std::expected<int, Failure> r) {
                       EXPECT_EQ(Pool::current(), &blocking);
                       return std::to_string(*r * 2);
                     });
  EXPECT_EQ(chained.wait(), "42");

  // A failure is handed on as the continuation's argument, and a throwing
  // continuation fails its own task.
  auto failed = blocking.submit([]() -> int { throw std::runtime_error("no store"); })
                    .then(tasks, [](std::expected<int, Failure> r) {
                      return r.has_value() ? std::string("value") : r.error().message;
                    });
  EXPECT_EQ(failed.wait(), "no store");
  auto thrown = tasks.submit([] {}).then(tasks, [](std::expected<void, Failure>) {
    throw std::runtime_error("continuation broke");
  });
  EXPECT_EQ(thrown.wait().error().message, "continuation broke");
}

TEST(Pools, ThenOnAFinishedTaskStillRuns) {
  TaskPool tasks(2);
  auto first = tasks.submit([] { return 3; });
  while (!first.ready()) std::this_thread::yield();
  auto second = first.then(tasks, [](std::expected<int, Failure> r) { return *r * 3; });
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.wait(), 9);
}

TEST(Pools, ShutdownCancelsQueuedJobsAndJoinsTheRunningOne) {
  for (const bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "shutdown()");
    auto tasks = std::make_unique<TaskPool>(2);
    Gate gate;
    std::latch both_running(2);
    std::atomic<int> queued_ran{0};
    std::vector<pool::Task<int>> running;
    for (int i = 0; i < 2; ++i) {
      running.push_back(tasks->submit([&, i] {
        both_running.count_down();
        gate.wait();
        return i;
      }));
    }
    both_running.wait();
    std::vector<pool::Task<void>> queued;
    for (int i = 0; i < 10; ++i) queued.push_back(tasks->submit([&] { ++queued_ran; }));
    // Its job finishes only after shutdown began, so the continuation onto
    // the pool is refused like any later submission.
    auto continued = running[0].then(*tasks, [](std::expected<int, Failure>) { return 0; });

    std::jthread stopper([&] {
      if (by_destructor) {
        tasks.reset();
      } else {
        tasks->shutdown();
      }
    });
    // Queued jobs fail before the running ones are joined, so this returns
    // while the gate is still closed.
    for (auto& q : queued) EXPECT_EQ(q.wait().error().message, "cancelled");
    gate.open();
    stopper.join();
    // running[0] was handed to the continuation; the other ran to its end.
    EXPECT_EQ(running[1].wait(), 1);
    EXPECT_EQ(continued.wait().error().message, "cancelled");
    EXPECT_EQ(queued_ran.load(), 0);
  }
}

TEST(Pools, SubmitAfterShutdownFailsAtOnce) {
  for (Pool* p : std::initializer_list<Pool*>{new TaskPool(2), new BlockingPool()}) {
    std::unique_ptr<Pool> owned(p);
    owned->shutdown();
    auto task = owned->submit([] { return 1; });
    ASSERT_TRUE(task.ready()) << owned->name();
    EXPECT_EQ(task.wait().error().message, "cancelled");
    EXPECT_EQ(owned->thread_count(), 0u);
  }
}

TEST(BlockingPool, IdleThreadsEndAndTheNextJobStartsAFreshOne) {
  BlockingPool blocking(std::chrono::milliseconds(1));
  EXPECT_EQ(blocking.submit([] { return 1; }).wait(), 1);
  while (blocking.thread_count() != 0) std::this_thread::yield();
  EXPECT_EQ(blocking.submit([] { return 2; }).wait(), 2);
}

TEST(TaskPool, HasAThreadPerCoreAndAtLeastTwo) {
  TaskPool tasks;
  EXPECT_EQ(tasks.thread_count(), cores());
}

TEST(Pools, ProcessWidePoolsAreSingleAndWork) {
  EXPECT_EQ(&pool::task_pool(), &pool::task_pool());
  EXPECT_EQ(&pool::blocking_pool(), &pool::blocking_pool());
  auto answer = pool::blocking_pool()
                    .submit([] { return 6; })
                    .then(pool::task_pool(), [](std::expected<int, Failure> r) { return *r * 7; });
  EXPECT_EQ(answer.wait(), 42);
}
