#pragma once
// The real monitor in process on the test's X display, with an emitter that
// records every event and hooks that tell when the monitor is listening and
// when a burst has been handled.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "context/context.hpp"
#include "master/master.hpp"
#include "scripted_services.hpp"
#include "staging/staging.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/self_write.hpp"
#include "x11/support.hpp"

namespace tandrill::monitor_testing {

namespace fs = std::filesystem;
namespace cn = clipboard_native;
using Milestone = master::Peers::Milestone;

struct Event {
  std::string name;
  std::string payload;  // compact JSON
  friend bool operator==(const Event&, const Event&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

class MonitorFixture : public ::testing::Test {
 protected:
  testing::TempDir home;
  std::optional<testing::EnvVar> data_home;
  std::optional<shell::App> app;
  fs::path staging;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  int watching = 0;
  int bursts = 0;
  int cycles_ended = 0;
  int owner_lookups = 0;
  // Set to make the emit of an event fail with this text.
  std::optional<std::string> fail_emit;
  bool count_owner_lookups = false;

  std::optional<std::jthread> monitor;

  void SetUp() override {
    // As in the program: a paste reader that closes early must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    data_home.emplace("XDG_DATA_HOME", (home.path / "data").string());
    app.emplace(shell::App::headless(*context::build()));
    app->manage(state::AppState{});
    staging = staging::staging_dir(*app->app_data_dir());
    ASSERT_TRUE(staging::ensure(staging));
    auto inner = state().inner->lock();
    ASSERT_TRUE(inner);
    (*inner)->staging_dir = staging;
  }

  void TearDown() override {
    monitor.reset();  // asks it to stop and joins
    app.reset();
    data_home.reset();
  }

  state::AppState& state() { return app->state<state::AppState>(); }

  master::Peers peers() {
    master::Peers p;
    p.emit = [this](shell::App&, std::string_view name,
                    const base::json::Value& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (fail_emit) return std::unexpected(*fail_emit);
      events.push_back({std::string(name), base::json::write(payload)});
      changed.notify_all();
      return {};
    };
    if (count_owner_lookups) {
      p.source_app = [this]() -> std::optional<clipboard::model::SourceApp> {
        std::lock_guard lock(mutex);
        ++owner_lookups;
        return std::nullopt;
      };
    }
    p.milestone = [this](Milestone m) {
      std::lock_guard lock(mutex);
      if (m == Milestone::Watching) ++watching;
      if (m == Milestone::BurstDone) ++bursts;
      if (m == Milestone::CycleEnded) ++cycles_ended;
      changed.notify_all();
    };
    return p;
  }

  // Starts the monitor with integration on and waits until it listens.
  void start(bool attribution = false) {
    state().source_attribution_enabled.store(attribution);
    state().clipboard_integration_enabled.store(true);
    monitor.emplace([this](std::stop_token stop) { master::run_clipboard_monitor(*app, {}, stop, peers()); });
    ASSERT_TRUE(wait([&] { return watching >= 1; }));
  }

  // Waits for `done` (under the lock). The limit only keeps a fault from
  // hanging the run; it is far above any honest wait.
  template <class Pred>
  bool wait(Pred done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }

  int burst_count() {
    std::lock_guard lock(mutex);
    return bursts;
  }
  // Waits until the monitor has handled `n` bursts in all.
  bool wait_bursts(int n) {
    return wait([&] { return bursts >= n; });
  }
  bool wait_events(std::size_t n) {
    return wait([&] { return events.size() >= n; });
  }
  std::vector<Event> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(staging)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The program's own write as the write-back does it: the write and its
  // fingerprint under the clipboard lock.
  void own_write(const std::string& text) {
    auto access = state().clipboard->lock();
    ASSERT_TRUE(access);
    ASSERT_TRUE(cn::linux_clipboard::write_text(text));
    (*access)->self_writes.remember(cn::self_write::text_hash(text), cn::self_write::Clock::now());
  }
};

inline std::string text_record(const std::string& text_json) {
  return "{\"text\":" + text_json +
         ",\"image\":null,\"richContent\":null,\"captureId\":null,\"localAssets\":{},\"sourceApp\":null,"
         "\"files\":null}";
}

}  // namespace tandrill::monitor_testing
