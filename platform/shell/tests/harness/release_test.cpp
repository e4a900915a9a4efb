// A handle to the application that a worker still holds after the loop has
// ended may be the last one: dropping it there must not tear GTK and WebKit
// down off the main thread (WebKit aborts the process when that happens).
#include "harness.hpp"

#include <condition_variable>

TEST(AppRelease, TheLastHandleDroppedOffTheMainThreadLeavesTheProcessWhole) {
  std::mutex m;
  std::condition_variable cv;
  bool run_returned = false;
  std::thread holder;
  const int code = harness::run([&](harness::App& app) {
    holder = std::thread([&, kept = app]() mutable {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return run_returned; });
      lock.unlock();
      kept = harness::App(nullptr);  // the last handle goes here
    });
  });
  EXPECT_EQ(code, 0);
  {
    std::lock_guard lock(m);
    run_returned = true;
  }
  cv.notify_all();
  holder.join();
}
