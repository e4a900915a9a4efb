// The monitor's parts that need no desktop session: the change forwarder,
// the X11 callbacks, the capture's state checks, the skipped-files report,
// and a display that keeps refusing the listener.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "context/context.hpp"
#include "file_transfer/report_skipped.hpp"
#include "master/master.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"

namespace {

using namespace tandrill;
namespace cn = clipboard_native;
using Kind = cn::self_write::TickReceiver::Received::Kind;
using Next = cn::x11_watch::Listener::Next;
using clipboard::change::ClipboardChange;

std::string captured(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  base::log::flush();
  return ::testing::internal::GetCapturedStdout();
}

// A change source that answers from a script, one answer per poll.
class ScriptedChanges final : public clipboard::change::ChangeTriggeredCapture {
 public:
  using Answer = std::expected<std::optional<ClipboardChange>, std::string>;
  ScriptedChanges(std::deque<Answer> script, int* polls) : script_(std::move(script)), polls_(polls) {}
  Answer next_change() override {
    ++*polls_;
    if (script_.empty()) return std::unexpected(std::string("the script ran out"));
    auto a = std::move(script_.front());
    script_.pop_front();
    return a;
  }

 private:
  std::deque<Answer> script_;
  int* polls_;
};

TEST(Forward, TicksPerNoticeAndStopsAtTheFailureOrWithIntegrationOff) {
  struct Case {
    const char* name;
    bool integration;
    std::deque<ScriptedChanges::Answer> script;
    int polls;
    bool ticked;
    std::string logged;
  };
  const Case cases[] = {
      {"integration off: no poll at all", false, {ClipboardChange{1}}, 0, false, ""},
      {"nothing new, then the failure", true, {std::nullopt, std::unexpected(std::string("gone"))}, 2, false,
       "[tandrill::master] [WARN] Clipboard monitor failed: gone"},
      {"a notice, then the failure",
       true,
       {ClipboardChange{3}, std::unexpected(std::string("The desktop stopped reporting clipboard changes"))},
       2,
       true,
       "[tandrill::master] [WARN] Clipboard monitor failed: The desktop stopped reporting clipboard changes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int polls = 0;
    std::atomic<bool> integration{c.integration};
    auto [sender, receiver] = cn::self_write::tick_channel();
    const auto out = captured([&, &sender = sender] {
      master::forward(std::make_unique<ScriptedChanges>(c.script, &polls), integration, std::move(sender));
    });
    EXPECT_EQ(polls, c.polls);
    // The forwarder dropped its sender, so the channel ends after any tick.
    if (c.ticked) {
      EXPECT_EQ(receiver.receive(std::nullopt).kind, Kind::Ticks);
    }
    EXPECT_EQ(receiver.receive(std::nullopt).kind, Kind::Closed);
    if (c.logged.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    }
  }
}

TEST(Handler, TicksWhileIntegrationIsOnAndStopsAtTheFirstChangeAfter) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    std::atomic<bool> integration{on};
    auto [sender, receiver] = cn::self_write::tick_channel();
    master::Handler handler(std::move(sender), integration);
    EXPECT_EQ(handler.on_change(), on ? Next::Continue : Next::Stop);
    handler.close();
    if (on) {
      EXPECT_EQ(receiver.receive(std::nullopt).kind, Kind::Ticks);
    }
    EXPECT_EQ(receiver.receive(std::nullopt).kind, Kind::Closed);
  }
}

TEST(Capture, AnUnusableStateFailsWithItsMessage) {
  struct Case {
    const char* name;
    bool registered;
    bool poison_clipboard;
  };
  for (const Case c : {Case{"no state", false, false}, Case{"a poisoned clipboard lock", true, true}}) {
    SCOPED_TRACE(c.name);
    shell::App app = shell::App::headless(*context::build());
    if (c.registered) app.manage(state::AppState{});
    if (c.poison_clipboard) {
      try {
        auto guard = app.state<state::AppState>().clipboard->lock();
        throw std::runtime_error("interrupted");
      } catch (const std::runtime_error&) {
      }
    }
    const auto r = master::capture(app, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Clipboard state is unavailable");
  }
}

TEST(Capture, PathsAreQuotedAsTheirDebugForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"relative/staging", R"("relative/staging")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nend\ttab", R"("line\nend\ttab")"},
      {std::string("nul\0bell\x07", 9), R"("nul\0bell\u{7}")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(master::debug_quoted(in), out) << in;
}

TEST(ReportSkipped, EmitsOnlyWhenAFileWasSkippedAndLogsAFailedEmit) {
  struct Case {
    const char* name;
    cn::files::Skipped counts;
    std::optional<std::string> fail;
    std::vector<std::string> emitted;
    std::string logged;
  };
  const Case cases[] = {
      {"nothing skipped", {}, std::nullopt, {}, ""},
      {"one unreadable file", {0, 0, 0, 1}, std::nullopt,
       {R"(fileSkipped {"tooLarge":0,"tooMany":0,"notFiles":0,"unreadable":1})"}, ""},
      {"counts that would wrap when summed", {0xFFFFFFFFu, 1, 0, 0}, std::nullopt,
       {R"(fileSkipped {"tooLarge":4294967295,"tooMany":1,"notFiles":0,"unreadable":0})"}, ""},
      {"a failed emit", {2, 0, 0, 0}, "no window", {},
       "[tandrill::file_transfer] [ERROR] Skipped files event failed: no window"},
  };
  shell::App app = shell::App::headless(*context::build());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> emitted;
    local_items::Emitter emit = [&](shell::App&, std::string_view event,
                                    const base::json::Value& payload) -> std::expected<void, std::string> {
      if (c.fail) return std::unexpected(*c.fail);
      emitted.push_back(std::string(event) + " " + base::json::write(payload));
      return {};
    };
    const auto out = captured([&] { file_transfer::report_skipped(app, c.counts, emit); });
    EXPECT_EQ(emitted, c.emitted);
    if (c.logged.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    }
  }
}

TEST(Monitor, ADisplayThatKeepsRefusingIsLoggedOncePerRunOfFailures) {
  shell::App app = shell::App::headless(*context::build());
  app.manage(state::AppState{});
  app.state<state::AppState>().clipboard_integration_enabled.store(true);
  std::mutex mutex;
  std::condition_variable changed;
  int cycles = 0;
  master::Peers peers;
  // No Wayland, and a display that nothing serves.
  peers.env = cn::EnvView::of({{"DISPLAY", ":65000"}});
  peers.milestone = [&](master::Peers::Milestone m) {
    if (m != master::Peers::Milestone::CycleEnded) return;
    std::lock_guard lock(mutex);
    ++cycles;
    changed.notify_all();
  };
  const auto out = captured([&] {
    std::jthread monitor([&](std::stop_token stop) { master::run_clipboard_monitor(app, {}, stop, peers); });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return cycles >= 4; });
  });
  const std::string line = "[tandrill::master] [ERROR] Error: cannot open display :65000";
  const auto first = out.find(line);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(line, first + 1), std::string::npos) << out;
}

}  // namespace
