/*
 * Runs the X11 clipboard listener against a real display while other clients take and lose the
 * selection. The listener works on its own thread and calls a recorder, whose counters the test
 * thread waits on. A test waits for the subscription before it causes a change, because a change
 * made earlier might not be seen as one. Starting without a display, telling the clipboard from
 * PRIMARY, and stopping from the callback are covered.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tandrill/clipboard_native/x11_watch.hpp"
#include "x11/support.hpp"

namespace {

namespace cn = tandrill::clipboard_native;
namespace xw = tandrill::clipboard_native::x11_watch;
using namespace tandrill::testing;
using namespace std::chrono_literals;

// Counts notifications; `stop_after` changes end the listening.
class Recorder final : public xw::Listener {
 public:
  // With zero, on_change keeps answering Continue, and the listening has to be ended by its stop
  // token.
  explicit Recorder(int stop_after = 0) : stop_after_(stop_after) {}

  // The first subscription and the later ones share a counter, so subscribed(3) means the start
  // and two renewals.
  void on_listening() override { bump(subscriptions_); }
  void on_resubscribed() override { bump(subscriptions_); }
  Next on_change() override {
    // bump locks and releases the mutex itself. It has to run before the lock below, since a
    // std::mutex can't be locked twice by one thread.
    bump(changes_);
    std::lock_guard lock(mutex_);
    return stop_after_ != 0 && changes_ >= stop_after_ ? Next::Stop : Next::Continue;
  }
  void on_error(std::string_view error) override {
    std::lock_guard lock(mutex_);
    errors_.emplace_back(error);
  }

  // Waits until the listener is subscribed for the `n`th time.
  bool subscribed(int n) { return wait(subscriptions_, n); }
  bool changed(int n) { return wait(changes_, n); }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  void bump(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }
  bool wait(int& counter, int n) {
    std::unique_lock lock(mutex_);
    // The counter is read under the mutex, and a number already reached returns at once. After 30
    // seconds the result is false, so a lost notification fails the test instead of hanging it.
    return changed_.wait_for(lock, 30s, [&] { return counter >= n; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int subscriptions_ = 0;
  int changes_ = 0;
  int stop_after_;
  std::vector<std::string> errors_;
};

TEST(X11Watch, NoDisplayMeansNoStart) {
  const std::pair<const char*, cn::EnvView> cases[] = {
      {"unset", cn::EnvView::of({})},
      {"nothing serves it", cn::EnvView::of({{"DISPLAY", ":65000"}})},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    Recorder recorder;
    const auto r = xw::listen(recorder, {}, xw::kWaitInterval, env);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(recorder.changes(), 0);
  }
}

TEST(X11Watch, ReportsNewOwnersAndGoneOwnersOfTheClipboardOnly) {
  Recorder recorder;
  // A short pause, so that a PRIMARY change reported by mistake could not
  // hide the clipboard change after it.
  std::jthread listening([&](std::stop_token stop) { EXPECT_TRUE(xw::listen(recorder, stop, 1ms)); });
  ASSERT_TRUE(recorder.subscribed(1));

  // PRIMARY is not watched: the clipboard copy after it is the first change.
  auto primary = xclip_set("primary text", "primary");
  ASSERT_TRUE(primary);
  auto first = start_owner({"--offer", "UTF8_STRING=text:first"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(recorder.changed(1));
  // The listener subscribes anew after a change, so the next step waits for that before it kills
  // the owner.
  ASSERT_TRUE(recorder.subscribed(2));
  EXPECT_EQ(recorder.changes(), 1);

  // The owner's client going away is a change too.
  first->kill();
  ASSERT_TRUE(recorder.changed(2));
  ASSERT_TRUE(recorder.subscribed(3));
  auto second = xclip_set("second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(recorder.changed(3));
  // On leaving, the jthread asks for a stop and joins. The recorder is declared before it and so
  // outlives the listening.
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
}

TEST(X11Watch, TheChangeCallbackEndsTheListening) {
  Recorder recorder(1);
  // The outer optional tells whether listen returned at all, the inner expected whether it
  // succeeded.
  std::optional<std::expected<void, std::string>> result;
  std::thread listening([&] { result = xw::listen(recorder); });
  ASSERT_TRUE(recorder.subscribed(1));
  auto owner = xclip_set("stop here");
  ASSERT_TRUE(owner);
  // No stop token is passed, so this join ends only if the callback's Stop does. It also makes the
  // result readable here without a lock.
  listening.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(recorder.changes(), 1);
}

}  // namespace
