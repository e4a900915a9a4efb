// Paste latency: the time from a pick to the paste's keys delivered. A 1 KB
// text copy is picked through the program's own router
// (select_clipboard_item, paste-on-select on) in process, over the real shell
// with the program's start-up and "main" shown before each pick. Times are on
// the steady clock (CLOCK_MONOTONIC), from just before the pick is handed to
// the router:
//   X11      to the fourth key event that an XInput 2 listener on an X
//            connection of its own sees as a raw event (the keys go out
//            through XTEST);
//   Wayland  XDG_SESSION_TYPE=wayland, with the fake portal of tests/support
//            on the session bus, which this benchmark starts: to the fourth
//            NotifyKeyboardKeycode the fake records (its own CLOCK_MONOTONIC
//            stamp). The permission comes from request_setup_access first,
//            with the fake granting a restore token at every Start; the
//            session-open column is the time to the Start call, which the
//            fake answers at once, so the session handle is the program's
//            from then on.
// Each row begins with one pick that is not counted: the first portal
// connection writes the desktop entry and waits a second for the desktop to
// read it. Prints one table. TANDRILL_BENCH_SMALL (the smoke run) means 2
// picks per row instead of 20. Nothing is asserted about the times.
//
//   paste_latency FAKE_PORTAL    inside tests/support/x11-session

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/program.hpp"
#include "commands/router.hpp"
#include "commands/summon.hpp"
#include "context/context.hpp"
#include "fake_portal_control.hpp"
#include "state/setup.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/shell/app.hpp"

namespace {

using namespace tandrill;
using bench::FakePortalControl;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern "C" char** environ;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

std::int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Every key event of the X server, as an XInput 2 client of its own sees it
// in the raw events on the root window, stamped as it is read. Raw events
// come whichever window has the focus, and also while none has.
class RawKeyWatch {
 public:
  struct Key {
    Clock::time_point at;
    std::uint32_t code;
    bool press;
  };

  static std::expected<std::unique_ptr<RawKeyWatch>, std::string> start() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto fail = [c](std::string text) {
      xcb_disconnect(c);
      return std::unexpected(std::move(text));
    };
    if (xcb_connection_has_error(c)) return fail("cannot open the display");
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return fail("the X server has no XInputExtension");
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) return fail("the X server has no XInput 2");
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head)));
        error)
      return fail("cannot select the raw key events");
    return std::unique_ptr<RawKeyWatch>(new RawKeyWatch(c, ext->major_opcode));
  }

  ~RawKeyWatch() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  RawKeyWatch(const RawKeyWatch&) = delete;
  RawKeyWatch& operator=(const RawKeyWatch&) = delete;

  // The first `n` key events seen at or after `since`; fewer after `limit`.
  std::vector<Key> wait_for(std::size_t n, Clock::time_point since, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::vector<Key> found;
    changed_.wait_for(lock, limit, [&] {
      found.clear();
      for (const auto& k : keys_)
        if (k.at >= since && found.size() < n) found.push_back(k);
      return found.size() == n;
    });
    return found;
  }

 private:
  RawKeyWatch(xcb_connection_t* c, std::uint8_t opcode) : c_(c), opcode_(opcode), thread_([this] { loop(); }) {}

  void loop() {
    pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!stop_ && !xcb_connection_has_error(c_)) {
      Reply<xcb_generic_event_t> event(xcb_poll_for_event(c_));
      if (!event) {
        ::poll(&pfd, 1, 100);
        continue;
      }
      const auto at = Clock::now();
      if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
      if (ge->extension != opcode_) continue;
      if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS && ge->event_type != XCB_INPUT_RAW_KEY_RELEASE) continue;
      auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event.get());
      {
        std::lock_guard lock(mutex_);
        keys_.push_back({at, raw->detail, ge->event_type == XCB_INPUT_RAW_KEY_PRESS});
      }
      changed_.notify_all();
    }
  }

  xcb_connection_t* c_;
  std::uint8_t opcode_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Key> keys_;
  std::thread thread_;
};

// The fake portal as a child process on the session bus, ended with the
// benchmark.
class FakePortalProcess {
 public:
  static std::expected<std::unique_ptr<FakePortalProcess>, std::string> start(const std::string& script,
                                                                             const fs::path& scratch) {
    const fs::path ready = scratch / "portal.ready";
    // Run by its own first line, with the system's Python and its D-Bus module.
    std::vector<std::string> argv{script, ready.string(), "--remote-desktop=2"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ); e != 0)
      return std::unexpected(script + ": " + std::strerror(e));
    auto process = std::unique_ptr<FakePortalProcess>(new FakePortalProcess(pid));
    for (auto deadline = Clock::now() + 30s; !fs::exists(ready); std::this_thread::sleep_for(20ms)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        process->pid_ = 0;
        return std::unexpected(std::string("the fake portal exited before owning its names"));
      }
      if (Clock::now() > deadline) return std::unexpected(std::string("the fake portal did not own its names"));
    }
    return process;
  }
  ~FakePortalProcess() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  FakePortalProcess(const FakePortalProcess&) = delete;
  FakePortalProcess& operator=(const FakePortalProcess&) = delete;

 private:
  explicit FakePortalProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// One command through the router, as the page would send it; its reply.
std::expected<shell::Invocation::Reply, std::string> invoke(shell::App app, const commands::CommandRouter& router,
                                                            const std::string& command, const std::string& args) {
  auto parsed = base::json::parse(args);
  if (!parsed) return std::unexpected("bad arguments for " + command);
  auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
  auto reply = done->get_future();
  auto inv = shell::Invocation::detached(app, command, std::move(*parsed), false,
                                         [done](shell::Invocation::Reply r) { done->set_value(std::move(r)); });
  if (!router(inv)) return std::unexpected(command + " is not a command of the router");
  if (reply.wait_for(60s) != std::future_status::ready) return std::unexpected(command + " did not answer");
  return reply.get();
}

std::string pick_args() {
  // 1 KB of one line of text.
  std::string text;
  while (text.size() < 1024) text += "paste latency ";
  text.resize(1024);
  return R"({"copiedContent":{"text":")" + text + R"(","image":null,"richContent":null,"localAssets":{}},"mode":"text"})";
}

struct Row {
  std::vector<double> picks;
  std::vector<double> session_open;
};

// The permission and the fake's answers for the Wayland row.
std::expected<void, std::string> grant_paste(shell::App app, const commands::CommandRouter& router,
                                             FakePortalControl& fake) {
  // Every Start grants and hands out a restore token, so each paste leaves
  // the permission in place for the next.
  if (auto r = fake.call("Script", g_variant_new("(ss)", "Start", R"({"restore_token":"bench"})")); !r)
    return std::unexpected(r.error());
  auto asked = invoke(app, router, "request_setup_access", R"({"permission":"autoPaste"})");
  if (!asked) return std::unexpected(asked.error());
  if (asked->status != 200 || asked->body != "null")
    return std::unexpected("request_setup_access answered " + std::to_string(asked->status) + " " + asked->body);
  return {};
}

// The recorded calls of `method` at or after `since`, each as its CLOCK_MONOTONIC time.
std::expected<std::vector<std::int64_t>, std::string> recorded(FakePortalControl& fake, std::string_view method,
                                                               Clock::time_point since) {
  auto calls = fake.call("Calls", nullptr);
  if (!calls) return std::unexpected(calls.error());
  auto parsed = base::json::parse(*calls);
  if (!parsed || !parsed->is_array()) return std::unexpected("the fake's calls are not a JSON array: " + *calls);
  std::vector<std::int64_t> out;
  for (const auto& call : *parsed) {
    if (call.value("method", "") != method) continue;
    if (call.contains("refused") && !call["refused"].is_null()) continue;
    const auto at = call.value("monotonic_ns", std::int64_t{0});
    if (at >= nanoseconds(since)) out.push_back(at);
  }
  return out;
}

std::expected<Row, std::string> run_row(shell::App app, const commands::CommandRouter& router, bool wayland,
                                        int picks, RawKeyWatch& keys, FakePortalControl* fake) {
  const std::string args = pick_args();
  Row row;
  // The first pick is the warm-up.
  for (int i = 0; i <= picks; ++i) {
    const std::string run = i == 0 ? "the warm-up pick" : "pick " + std::to_string(i);
    if (auto shown = commands::show_main_window(app); !shown)
      return std::unexpected(run + ": showing main: " + shown.error());
    if (fake)
      if (auto r = fake->call("ClearCalls", nullptr); !r) return std::unexpected(r.error());
    const auto t0 = Clock::now();
    auto reply = invoke(app, router, "select_clipboard_item", args);
    if (!reply) return std::unexpected(run + ": " + reply.error());
    if (reply->status != 200) return std::unexpected(run + ": select_clipboard_item answered " + reply->body);
    double total = 0;
    if (wayland) {
      auto pressed = recorded(*fake, "NotifyKeyboardKeycode", t0);
      if (!pressed) return std::unexpected(run + ": " + pressed.error());
      if (pressed->size() != 4)
        return std::unexpected(run + ": the fake recorded " + std::to_string(pressed->size()) + " key calls, not 4");
      auto started = recorded(*fake, "Start", t0);
      if (!started) return std::unexpected(run + ": " + started.error());
      if (started->size() != 1) return std::unexpected(run + ": the fake recorded no Start");
      total = static_cast<double>((*pressed)[3] - nanoseconds(t0)) / 1e6;
      if (i > 0) row.session_open.push_back(static_cast<double>((*started)[0] - nanoseconds(t0)) / 1e6);
    } else {
      const auto seen = keys.wait_for(4, t0);
      if (seen.size() != 4) return std::unexpected(run + ": " + std::to_string(seen.size()) + " key events, not 4");
      // Shift+Insert: X key codes are the evdev codes plus 8.
      const bool shift_insert = seen[0].code == 50 && seen[0].press && seen[1].code == 118 && seen[1].press &&
                                seen[2].code == 118 && !seen[2].press && seen[3].code == 50 && !seen[3].press;
      if (!shift_insert) return std::unexpected(run + ": the key events were not Shift+Insert");
      total = ms_between(t0, seen[3].at);
    }
    if (i > 0) row.picks.push_back(total);
  }
  return row;
}

// Nearest rank.
double percentile(std::vector<double> xs, double p) {
  std::sort(xs.begin(), xs.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(xs.size())));
  return xs[std::min(xs.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void print_row(const char* session, const Row& row, const char* fixed) {
  const auto& xs = row.picks;
  std::string open = "–";
  if (!row.session_open.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", percentile(row.session_open, 50));
    open = buf;
  }
  std::printf("| %s | %zu | %.1f | %.1f | %.1f | %s | %s |\n", session, xs.size(), percentile(xs, 50),
              percentile(xs, 99), *std::max_element(xs.begin(), xs.end()), fixed, open.c_str());
}

std::expected<void, std::string> paste_runs(shell::App app, const commands::CommandRouter& router, int picks,
                                            const std::string& fake_portal, const fs::path& scratch) {
  for (auto deadline = Clock::now() + 60s; !app.try_state<state::AppState>(); std::this_thread::sleep_for(20ms))
    if (Clock::now() > deadline) return std::unexpected(std::string("the program's start-up did not finish"));
  auto keys = RawKeyWatch::start();
  if (!keys) return std::unexpected(keys.error());
  auto portal = FakePortalProcess::start(fake_portal, scratch);
  if (!portal) return std::unexpected(portal.error());
  auto fake = FakePortalControl::connect();
  if (!fake) return std::unexpected(fake.error());

  ::unsetenv("XDG_SESSION_TYPE");
  auto x11 = run_row(app, router, false, picks, **keys, nullptr);
  if (!x11) return std::unexpected("X11: " + x11.error());

  // The paste reads the session kind from the process environment at every
  // pick, as in the program; it is changed here while no command runs.
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  if (auto r = grant_paste(app, router, *fake); !r) return std::unexpected("Wayland: " + r.error());
  auto wayland = run_row(app, router, true, picks, **keys, &*fake);
  ::unsetenv("XDG_SESSION_TYPE");
  if (!wayland) return std::unexpected("Wayland: " + wayland.error());

  std::printf("| session | picks | p50 ms | p99 ms | max ms | fixed waits ms | session open p50 ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  print_row("X11", *x11, "200");
  print_row("Wayland", *wayland, "240");
  std::fflush(stdout);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paste_latency FAKE_PORTAL\n");
    return 2;
  }
  const int picks = std::getenv("TANDRILL_BENCH_SMALL") != nullptr ? 2 : 20;
  const fs::path scratch = fs::temp_directory_path() / ("tandrill-paste-bench-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(scratch, ec);
  if (!base::log::init(scratch / "log")) std::fprintf(stderr, "paste_latency: no log file\n");

  auto context = context::build();
  if (!context) {
    std::fprintf(stderr, "paste_latency: %s\n", context.error().c_str());
    return 1;
  }
  // The program's own start-up and commands.
  auto services = startup::program_services();
  auto dialogs = std::make_shared<std::shared_ptr<shell::dialog::DialogProvider>>();
  shell::Builder builder;
  state::SetupDeps deps{services, nullptr, context::deployment().site_origin};
  builder.setup([deps](shell::App& app) { return state::setup(app, deps); });
  commands::CommandRouter router;
  register_program_commands(router, services, dialogs);
  builder.invoke_handler(router);
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "paste_latency: %s\n", app.error().c_str());
    return 1;
  }

  std::expected<void, std::string> result;
  std::thread worker([&, a = *app] {
    result = paste_runs(a, router, picks, argv[1], scratch);
    a.exit(0);
  });
  app->run([services](shell::App& a, shell::RunEvent& e) { run_app(a, e, *services); });
  worker.join();
  base::log::shutdown();
  fs::remove_all(scratch, ec);
  if (!result) {
    std::fprintf(stderr, "paste_latency: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
