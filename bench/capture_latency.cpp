// Capture latency of the real monitor, in process with a recording emitter:
// an outside client (xclip on X11, wl-copy on Wayland) copies distinct texts
// one after another, each after the previous "copyCreated". A change's time
// comes from an observer connection of its own (an XFixes notification, or a
// data-control selection event), so the client's start-up is not counted;
// the end is the emit. Then the idle CPU of the process, integration on and
// no changes.
//
//   capture_latency --header
//   capture_latency [--copies N] [--idle SECONDS]   (one table row)
//
// Run it inside tests/support/x11-session or tests/support/sway-session.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/context.hpp"
#include "master/master.hpp"
#include "staging/staging.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/clipboard_native/linux_watch.hpp"
#include "tandrill/clipboard_native/x11_watch.hpp"
#include "x11/support.hpp"

namespace {

using namespace tandrill;
namespace cn = clipboard_native;
using Clock = std::chrono::steady_clock;

// Timestamps of clipboard changes as an independent client sees them.
class Observer {
 public:
  virtual ~Observer() = default;
  // The time of the first change observed after `since`, waiting for it.
  std::optional<Clock::time_point> change_after(Clock::time_point since) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    // Recorded times are kept, so a change that came before this call is found at once without a
    // notification. After ten seconds without a match the result stays empty.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      // Times are appended in the order they were recorded, so the first match is the earliest.
      // The assignment in the return stores the time and yields true, which ends the wait.
      for (auto t : times_)
        if (t >= since) return (found = t).has_value();
      return false;
    });
    return found;
  }
  virtual void stop() = 0;

 protected:
  // The caller takes the time before calling, so waiting for the lock does not shift it.
  void record(Clock::time_point t) {
    {
      std::lock_guard lock(mutex_);
      times_.push_back(t);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

class X11Observer final : public Observer, cn::x11_watch::Listener {
 public:
  X11Observer() {
    thread_ = std::jthread([this](std::stop_token stop) {
      if (auto r = cn::x11_watch::listen(*this, stop, std::chrono::milliseconds(1)); !r)
        std::fprintf(stderr, "observer: %s\n", r.error().c_str());
    });
    // The constructor returns only once on_listening has run, so a copy made afterwards cannot
    // precede the subscription.
    std::unique_lock lock(ready_mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  void stop() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void on_listening() override {
    std::lock_guard lock(ready_mutex_);
    ready_ = true;
    ready_cv_.notify_all();
  }
  Next on_change() override {
    record(Clock::now());
    return Next::Continue;
  }
  void on_error(std::string_view) override {}

  std::mutex ready_mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  // Declared last so that it is destroyed first: the jthread stops and joins while the mutex and
  // condition variable used by its callbacks still exist.
  std::jthread thread_;
};

// The data-control watcher's event count, sampled every millisecond.
class WaylandObserver final : public Observer {
 public:
  explicit WaylandObserver(std::unique_ptr<cn::linux_watch::DataControlChanges> changes)
      : changes_(std::move(changes)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      auto seen = changes_->selection_events();
      while (!stop.stop_requested()) {
        const auto now = changes_->selection_events();
        // The time is that of the sample which saw the count move, so it trails the event by up to
        // the sleep below, plus scheduling. Several events between two samples give one record.
        if (now != seen) {
          seen = now;
          record(Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() override {
    thread_.request_stop();
    // The thread reads changes_ on every pass, so it has to end before the watcher is released.
    if (thread_.joinable()) thread_.join();
    changes_.reset();
  }

 private:
  std::unique_ptr<cn::linux_watch::DataControlChanges> changes_;
  std::jthread thread_;
};

// The emitted texts with their times: the emit hook appends under the mutex, and the main thread
// waits here for the text it has just copied.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Clock::time_point>> records;

  // Finds the emit by its text, which works because every copy in a run has a different number in
  // it. Empty after ten seconds without one.
  std::optional<Clock::time_point> wait_for(const std::string& text) {
    std::unique_lock lock(mutex);
    std::optional<Clock::time_point> at;
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& [t, when] : records)
        if (t == text) return (at = when).has_value();
      return false;
    });
    return at;
  }
};

// User plus system time of the whole process, all threads included, so whatever else runs here
// during the idle period is counted too.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Nearest rank over values already in ascending order. With 200 values, p = 0.99 gives rank 198
// and so index 197; with 10 values it gives rank 10, the largest. The rank is held between 1 and
// the size, and an empty list gives 0.
double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(p * double(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  int copies = 200;
  int idle = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--header") {
      std::printf("| session | copies | p50 ms | p99 ms | max ms | idle CPU %% (%d s) |\n|---|---|---|---|---|---|\n",
                  std::getenv("TANDRILL_BENCH_SMALL") ? 1 : 10);
      return 0;
    }
    if (a == "--copies" && i + 1 < argc) copies = std::atoi(argv[++i]);
    if (a == "--idle" && i + 1 < argc) idle = std::atoi(argv[++i]);
  }
  // Read after the arguments, so the small run overrides --copies and --idle.
  if (std::getenv("TANDRILL_BENCH_SMALL")) {
    copies = 10;
    idle = 1;
  }
  // A write to a pipe whose reader has gone then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  const auto env = cn::EnvView::process();
  const bool wayland = cn::is_wayland(env);
  shell::App app = shell::App::headless(*context::build());
  app.manage(state::AppState{});
  auto& state = app.state<state::AppState>();
  const auto staging = staging::staging_dir(*app.app_data_dir());
  if (auto r = staging::ensure(staging); !r) {
    std::fprintf(stderr, "staging: %s\n", r.error().c_str());
    return 1;
  }
  (*state.inner->lock())->staging_dir = staging;

  std::unique_ptr<Observer> observer;
  if (wayland) {
    auto changes = cn::linux_watch::DataControlChanges::start(env);
    if (!changes) {
      std::fprintf(stderr, "the compositor offers no data control\n");
      return 1;
    }
    observer = std::make_unique<WaylandObserver>(std::move(changes));
  } else {
    observer = std::make_unique<X11Observer>();
  }

  Recorder recorder;
  std::atomic<int> watching{0};
  master::Peers peers;
  peers.emit = [&recorder](shell::App&, std::string_view event,
                           const base::json::Value& payload) -> std::expected<void, std::string> {
    // Taken before the filter and the lock, so neither adds to the measured latency.
    const auto now = Clock::now();
    // Other events and payloads without a text are dropped, yet still reported to the monitor as
    // emitted.
    if (event != master::kCopyCreatedEvent || !payload["text"].is_string()) return {};
    std::lock_guard lock(recorder.mutex);
    recorder.records.emplace_back(payload["text"].get<std::string>(), now);
    recorder.changed.notify_all();
    return {};
  };
  // The main thread polls this counter before the first copy, so that no copy is made before the
  // monitor reports that it is watching.
  peers.milestone = [&watching](master::Peers::Milestone m) {
    if (m == master::Peers::Milestone::Watching) ++watching;
  };
  state.clipboard_integration_enabled.store(true);
  // Declared after the app, the recorder and the peers it refers to: on an early return the
  // jthread is stopped and joined before they are destroyed.
  std::jthread monitor([&](std::stop_token stop) { master::run_clipboard_monitor(app, {}, stop, peers); });
  while (watching.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> latencies;
  // xclip serves the selection from its own process, and -quiet keeps it in the foreground, so the
  // child must outlive its copy. Keeping the last two leaves the current owner running while the
  // next one takes over.
  std::deque<std::unique_ptr<testing::Child>> owners;
  for (int i = 0; i < copies; ++i) {
    const std::string text = "capture latency " + std::to_string(i);
    // Taken before the client starts, so changes from earlier copies are passed over.
    const auto before = Clock::now();
    if (wayland) {
      testing::Child copy({"wl-copy"}, {}, text);
      // wl-copy leaves a background process serving the data, so the one started here exits early
      // and its status tells whether the copy was accepted.
      if (copy.finish().first != 0) {
        std::fprintf(stderr, "wl-copy failed\n");
        return 1;
      }
    } else {
      owners.push_back(std::make_unique<testing::Child>(
          std::vector<std::string>{"sh", "-c", "exec xclip -quiet -selection clipboard -i 2>/dev/null"},
          std::vector<std::string>{},
          text));
      if (owners.size() > 2) owners.pop_front();
    }
    const auto changed = observer->change_after(before);
    const auto emitted = recorder.wait_for(text);
    if (!changed || !emitted) {
      std::fprintf(stderr, "copy %d was not %s\n", i, changed ? "captured" : "observed");
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(*emitted - *changed).count());
  }
  // Stopped before the idle measurement, since its thread would count as CPU time of this process.
  observer->stop();

  const auto wall0 = Clock::now();
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  const double cpu = cpu_seconds() - cpu0;
  // The measured time is the divisor, because a sleep can overrun. The share is of one core: 0.05
  // s of CPU over 10 s prints as 0.50.
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  // Comes after the CPU reading, so the monitor's shutdown is not part of the idle figure.
  monitor.request_stop();
  monitor.join();

  // percentile needs ascending order, and the last element then serves as the maximum.
  std::sort(latencies.begin(), latencies.end());
  std::printf("| %s | %d | %.1f | %.1f | %.1f | %.2f |\n", wayland ? "headless sway" : "Xvfb", copies,
              percentile(latencies, 0.50), percentile(latencies, 0.99), latencies.back(), 100.0 * cpu / wall);
  return 0;
}
