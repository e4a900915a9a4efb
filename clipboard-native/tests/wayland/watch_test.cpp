#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tandrill/clipboard_native/linux_watch.hpp"
#include "wayland/peers.hpp"

namespace {

namespace lw = tandrill::clipboard_native::linux_watch;
using tandrill::clipboard_native::EnvView;
using namespace tandrill::testing;

std::string show(const std::expected<std::optional<tandrill::clipboard::change::ClipboardChange>, std::string>& r) {
  if (!r) return "error: " + r.error();
  if (!*r) return "nothing";
  return "change " + std::to_string((*r)->counter);
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Waits (without a time limit of its own: CTest bounds the test) until the
// watcher has taken in `count` selection events.
void wait_for_events(const lw::DataControlChanges& changes, std::uint64_t count) {
  while (changes.selection_events() < count) pause();
}

TEST(DataControlChanges, NoSourceWithoutAUsableCompositor) {
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::pair<const char*, EnvView> cases[] = {
      {"unset", EnvView::of({{"XDG_RUNTIME_DIR", runtime}})},
      {"empty", EnvView::of({{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", runtime}})},
      {"no socket", EnvView::of({{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", runtime}})},
      {"no such folder", EnvView::of({{"WAYLAND_DISPLAY", "/nonexistent/wayland-0"}})},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lw::DataControlChanges::start(env), nullptr);
  }
}

TEST(DataControlChanges, TwoCopiesBetweenPollsGiveOneNotice) {
  wl_copy("before");
  auto changes = lw::DataControlChanges::start();
  ASSERT_NE(changes, nullptr);
  // The selection that was there at the start is no change.
  EXPECT_EQ(show(changes->next_change()), "nothing");
  const auto seen = changes->selection_events();
  wl_copy("one");
  wl_copy("two");
  wait_for_events(*changes, seen + 2);
  EXPECT_EQ(show(changes->next_change()), "change 2");
  EXPECT_EQ(show(changes->next_change()), "nothing");
  wl_copy("three");
  wait_for_events(*changes, seen + 3);
  EXPECT_EQ(show(changes->next_change()), "change 3");
}

TEST(DataControlChanges, ClearedSelectionIsNoChange) {
  auto changes = lw::DataControlChanges::start();
  ASSERT_NE(changes, nullptr);
  const auto seen = changes->selection_events();
  wl_copy("text");
  wait_for_events(*changes, seen + 1);
  EXPECT_EQ(show(changes->next_change()), "change 1");
  start_source({"--clear"});
  wait_for_events(*changes, seen + 2);
  EXPECT_EQ(show(changes->next_change()), "nothing");
}

constexpr const char* kWatcherThread = "tandrill-watch";

TEST(DataControlChanges, PendingNoticeThenFailureWhenTheCompositorGoesAway) {
  auto changes = lw::DataControlChanges::start();
  ASSERT_NE(changes, nullptr);
  const auto seen = changes->selection_events();
  wl_copy("last words");
  wait_for_events(*changes, seen + 1);

  kill_compositor();
  // The watcher thread ends on its own once it has seen the hang-up.
  while (threads_named(kWatcherThread) > 0) pause();

  EXPECT_EQ(show(changes->next_change()), "change 1");
  EXPECT_EQ(show(changes->next_change()), "error: The desktop stopped reporting clipboard changes");
  EXPECT_EQ(show(changes->next_change()), "error: The desktop stopped reporting clipboard changes");
}

TEST(DataControlChanges, DroppingTheSourceEndsItsThread) {
  const std::size_t unnamed_before = unnamed_threads();
  auto changes = lw::DataControlChanges::start();
  ASSERT_NE(changes, nullptr);
  // The thread names itself once it runs.
  while (threads_named(kWatcherThread) == 0) pause();
  EXPECT_EQ(threads_named(kWatcherThread), 1u);
  EXPECT_EQ(unnamed_threads(), unnamed_before);
  changes.reset();
  EXPECT_EQ(threads_named(kWatcherThread), 0u);
  EXPECT_EQ(unnamed_threads(), unnamed_before);
}

}  // namespace
