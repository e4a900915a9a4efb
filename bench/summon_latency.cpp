// Summon latency: the time from the shortcut's action to the history window
// on screen. Times come from an XCB connection of this program's own that
// watches the window's MapNotify, so the mark does not depend on the code it
// measures. All times are on the steady clock (CLOCK_MONOTONIC), which
// bench/summon_latency.mjs shares for the whole-program row.
//
//   summon_latency [--runs N] [--trigger call|hotkey|portal]   in process:
//       the real shell with the real "main" window and its page, seeded as
//       an entered user's, and the shell's global-shortcut plugin; one
//       summon first, not counted, then each run starts with "main" hidden
//       (hidden by commands::hide_window, its UnmapNotify seen) and pulls the
//       trigger:
//         call     commands::on_shortcut from a worker thread (the default);
//         hotkey   register_shortcut of CONTROL+SHIFT+V on this X display
//                  (the plugin's grab), then each run spawns
//                  `xdotool key ctrl+shift+v`, a second client pressing the
//                  keys through XTEST; the mark is taken before the spawn,
//                  so the figures include xdotool's own start;
//         portal   the portal binding of CONTROL+SHIFT+V made with the
//                  desktop portal on the session bus (the fake portal of
//                  tests/support, which the runner starts), then each run
//                  asks the fake to emit Activated for the binding's
//                  session.
//       Prints one JSON line: {"mapped": [ms...], "shortcut": [ms...]},
//       "shortcut" being the time until the "shortcut" event reaches a
//       native listener (App::listen).
//   summon_latency --watch PID   finds the "main" window of the program
//       PID, prints "window <id> mapped|unmapped", then one line
//       "map <ns>" or "unmap <ns>" per change, ns on the steady clock.
//
// TANDRILL_BENCH_SMALL (the smoke run) means 5 runs in process.
// Run it inside tests/support/x11-session.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/shortcut_commands.hpp"
#include "fake_portal_control.hpp"
#include "commands/summon.hpp"
#include "context/context.hpp"
#include "portal_shortcuts/portal_shortcuts.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/shell/plugins.hpp"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>

namespace {

using namespace tandrill;
using bench::FakePortalControl;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTitle = "Tandrill";
constexpr std::string_view kShortcut = "CONTROL+SHIFT+V";

enum class Trigger { Call, Hotkey, Portal };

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

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The map state of one window as an observer of its own sees it: every
// MapNotify and UnmapNotify of it, stamped as it is read.
class MapWatch {
 public:
  static std::expected<std::unique_ptr<MapWatch>, std::string> start(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return std::unexpected(std::string("cannot open the display"));
    }
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    auto select = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask);
    if (Reply<xcb_generic_error_t> error(xcb_request_check(c, select)); error) {
      xcb_disconnect(c);
      return std::unexpected("cannot watch window " + std::to_string(window));
    }
    // Asked after the selection, so no change falls between the two.
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attrs) {
      xcb_disconnect(c);
      return std::unexpected("window " + std::to_string(window) + " is gone");
    }
    return std::unique_ptr<MapWatch>(new MapWatch(c, window, attrs->map_state != XCB_MAP_STATE_UNMAPPED));
  }

  ~MapWatch() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  bool mapped_at_start() const { return mapped_at_start_; }
  bool mapped_now() {
    std::lock_guard lock(mutex_);
    return changes_.empty() ? mapped_at_start_ : changes_.back().mapped;
  }

  // The first change to `mapped` seen at or after `since`; none after `limit`.
  std::optional<Clock::time_point> wait_for(bool mapped, Clock::time_point since, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [m, at] : changes_)
        if (m == mapped && at >= since) return (found = at).has_value();
      return false;
    });
    return found;
  }

  // Called with each change on the watch's thread.
  void on_change(std::function<void(bool mapped, Clock::time_point at)> fn) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(fn);
  }

 private:
  MapWatch(xcb_connection_t* c, xcb_window_t window, bool mapped)
      : c_(c), window_(window), mapped_at_start_(mapped), thread_([this] { loop(); }) {}

  void loop() {
    pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!stop_ && !xcb_connection_has_error(c_)) {
      // Events already read from the socket come first; poll waits for more.
      Reply<xcb_generic_event_t> event(xcb_poll_for_event(c_));
      if (!event) {
        ::poll(&pfd, 1, 100);
        continue;
      }
      const auto at = Clock::now();
      // Synthetic copies (the withdraw notice sent to the root) are not the server's.
      if (event->response_type & 0x80) continue;
      const std::uint8_t type = event->response_type & 0x7f;
      std::optional<bool> mapped;
      if (type == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == window_)
        mapped = true;
      else if (type == XCB_UNMAP_NOTIFY &&
               reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window == window_)
        mapped = false;
      if (!mapped) continue;
      std::function<void(bool, Clock::time_point)> listener;
      {
        std::lock_guard lock(mutex_);
        changes_.push_back({*mapped, at});
        listener = listener_;
      }
      changed_.notify_all();
      if (listener) listener(*mapped, at);
    }
  }

  struct Change {
    bool mapped;
    Clock::time_point at;
  };
  xcb_connection_t* c_;
  xcb_window_t window_;
  bool mapped_at_start_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Change> changes_;
  std::function<void(bool, Clock::time_point)> listener_;
  std::thread thread_;
};

// The client windows of process `pid` titled kTitle, within three levels
// under the root: a reparenting window manager holds a mapped client in a
// frame, and a withdrawn one goes back under the root.
std::vector<xcb_window_t> find_windows(xcb_connection_t* c, std::uint32_t pid) {
  const xcb_atom_t net_wm_pid = intern(c, "_NET_WM_PID");
  const xcb_atom_t net_wm_name = intern(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  auto matches = [&](xcb_window_t w) {
    Reply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!p || xcb_get_property_value_length(p.get()) != 4 ||
        *static_cast<std::uint32_t*>(xcb_get_property_value(p.get())) != pid)
      return false;
    Reply<xcb_get_property_reply_t> name(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, net_wm_name, utf8, 0, 256), nullptr));
    if (!name) return false;
    std::string_view text(static_cast<const char*>(xcb_get_property_value(name.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    return text == kTitle;
  };
  std::vector<xcb_window_t> found;
  std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t parent, int depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      if (matches(children[i]))
        found.push_back(children[i]);
      else if (depth < 3)
        walk(children[i], depth + 1);
    }
  };
  walk(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 1);
  return found;
}

int watch(std::uint32_t pid) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "summon_latency: cannot open the display\n");
    return 1;
  }
  // The program builds its window during start-up.
  std::vector<xcb_window_t> windows;
  for (auto deadline = Clock::now() + 30s; windows.empty() && Clock::now() < deadline;) {
    windows = find_windows(c, pid);
    if (windows.empty()) std::this_thread::sleep_for(20ms);
  }
  xcb_disconnect(c);
  if (windows.size() != 1) {
    std::fprintf(stderr, "summon_latency: process %u has %zu windows titled %s\n", pid, windows.size(), kTitle.data());
    return 1;
  }
  auto w = MapWatch::start(windows[0]);
  if (!w) {
    std::fprintf(stderr, "summon_latency: %s\n", w.error().c_str());
    return 1;
  }
  std::mutex out;
  (*w)->on_change([&](bool mapped, Clock::time_point at) {
    std::lock_guard lock(out);
    std::printf("%s %lld\n", mapped ? "map" : "unmap", static_cast<long long>(nanoseconds(at)));
    std::fflush(stdout);
  });
  {
    std::lock_guard lock(out);
    std::printf("window %u %s\n", windows[0], (*w)->mapped_at_start() ? "mapped" : "unmapped");
    std::fflush(stdout);
  }
  // Until the reader closes the pipe.
  char buf[64];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  return 0;
}

// Runs `job` on the main thread and waits for it.
template <class F>
auto on_main(const shell::App& app, F job) {
  using R = decltype(job());
  std::optional<R> out;
  if (auto r = app.run_on_main_sync([&] { out = job(); }); !r) return std::optional<R>();
  return out;
}

std::string json_list(const std::vector<double>& xs) {
  std::string s = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.3f", i ? "," : "", xs[i]);
    s += buf;
  }
  return s + "]";
}


// `argv` as a child process, waited for.
std::expected<void, std::string> run_child(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (int e = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); e != 0)
    return std::unexpected(argv[0] + ": " + std::strerror(e));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(argv[0] + " failed");
  return {};
}

// The one live portal session, from the fake's list (a JSON array of paths).
std::expected<std::string, std::string> only_session(FakePortalControl& fake) {
  auto listed = fake.call("Sessions", nullptr);
  if (!listed) return std::unexpected(listed.error());
  const auto first = listed->find('"');
  const auto end = first == std::string::npos ? first : listed->find('"', first + 1);
  if (end == std::string::npos || listed->find('"', end + 1) != std::string::npos)
    return std::unexpected("expected one portal session, the fake has " + *listed);
  return listed->substr(first + 1, end - first - 1);
}

// Sets up the trigger and gives the action of one press.
std::expected<std::function<std::expected<void, std::string>()>, std::string> make_trigger(shell::App& app,
                                                                                          Trigger trigger) {
  switch (trigger) {
    case Trigger::Call:
      return [app] {
        commands::on_shortcut(app);
        return std::expected<void, std::string>();
      };
    case Trigger::Hotkey: {
      if (auto r = commands::register_shortcut(app, kShortcut); !r) return std::unexpected("register: " + r.error());
      return [] { return run_child({"xdotool", "key", "ctrl+shift+v"}); };
    }
    case Trigger::Portal: {
      auto fake = FakePortalControl::connect();
      if (!fake) return std::unexpected(fake.error());
      if (auto r = portal_shortcuts::register_shortcut(kShortcut, [app] { commands::on_shortcut(app); }); !r)
        return std::unexpected("portal binding: " + r.error());
      auto session = only_session(*fake);
      if (!session) return std::unexpected(session.error());
      auto control = std::make_shared<FakePortalControl>(std::move(*fake));
      return [control, session = *session]() -> std::expected<void, std::string> {
        auto r = control->call("Activate", g_variant_new("(sss)", session.c_str(), "open-control-shift-v", "{}"));
        if (!r) return std::unexpected(r.error());
        return {};
      };
    }
  }
  return std::unexpected(std::string("no such trigger"));
}

// The in-process runs, on a worker thread while the main thread runs the
// loop. Gives an error text, or prints the figures.
std::expected<void, std::string> summon_runs(shell::App app, int runs, Trigger trigger) {
  // Shared with the listener, which the application keeps after this returns.
  struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> at;
  };
  auto heard = std::make_shared<Heard>();
  app.listen("shortcut", [heard](const shell::Value&) {
    const auto at = Clock::now();
    {
      std::lock_guard lock(heard->m);
      heard->at.push_back(at);
    }
    heard->cv.notify_all();
  });
  auto shortcut_after = [heard](Clock::time_point since) {
    std::unique_lock lock(heard->m);
    std::optional<Clock::time_point> found;
    heard->cv.wait_for(lock, 20s, [&] {
      for (auto t : heard->at)
        if (t >= since) return (found = t).has_value();
      return false;
    });
    return found;
  };

  auto main = commands::main_window(app);
  if (!main) return std::unexpected("main: " + main.error());
  // Realized hidden, so the watch has its X window before the first map.
  auto xid = on_main(app, [&]() -> xcb_window_t {
    GtkWidget* widget = GTK_WIDGET(main->gtk_window());
    gtk_widget_realize(widget);
    return static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
  });
  if (!xid || !*xid) return std::unexpected(std::string("main has no X window"));
  auto watch = MapWatch::start(*xid);
  if (!watch) return std::unexpected(watch.error());

  // Runs `body` in the page until it answers `want`. A script begun before a
  // load of the page is cut off by it, so it is asked again.
  auto page_until = [&](const std::string& body, std::string_view want) -> std::expected<void, std::string> {
    std::string last = "no answer";
    for (auto deadline = Clock::now() + 60s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      auto answered = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
      auto reply = answered->get_future();
      (void)app.run_on_main([main = *main, body, answered] {
        main.call_js(body, [answered](std::expected<std::string, std::string> r) { answered->set_value(std::move(r)); });
      });
      if (reply.wait_until(deadline) != std::future_status::ready) break;
      auto r = reply.get();
      if (r && *r == want) return {};
      last = r ? *r : r.error();
    }
    return std::unexpected("the page did not answer " + std::string(want) + ": " + last);
  };
  auto hide = [&]() -> std::expected<void, std::string> {
    if (!(*watch)->mapped_now()) return {};
    const auto hiding = Clock::now();
    if (auto r = commands::hide_window(app); !r) return std::unexpected("hide_window: " + r.error());
    if (!(*watch)->wait_for(false, hiding)) return std::unexpected(std::string("main was not unmapped"));
    return {};
  };
  std::function<std::expected<void, std::string>()> press;
  auto summon = [&](std::vector<double>* mapped, std::vector<double>* shortcut) -> std::expected<void, std::string> {
    if (auto r = hide(); !r) return r;
    const auto start = Clock::now();
    if (auto r = press(); !r) return r;
    auto shown = (*watch)->wait_for(true, start);
    if (!shown) return std::unexpected(std::string("main was not mapped"));
    auto event = shortcut_after(start);
    if (!event) return std::unexpected(std::string("no \"shortcut\" reached the native listener"));
    if (mapped) mapped->push_back(ms_between(start, *shown));
    if (shortcut) shortcut->push_back(ms_between(start, *event));
    return {};
  };

  // The page of an entered user with a shortcut, as the program has it when
  // the shortcut is used: its start leaves "main" hidden.
  if (auto r = page_until("return !!document.getElementById('root')?.firstElementChild;", "true"); !r) return r;
  if (auto r = page_until(R"js(
        localStorage.setItem("tandrill.entry", JSON.stringify("local"));
        localStorage.setItem("shortcut", JSON.stringify("CONTROL+SHIFT+V"));
        localStorage.removeItem("tandrill.desktopOnboarding");
        history.replaceState(null, "", "#/");
        setTimeout(() => location.reload(), 0);
        return true;)js",
                          "true");
      !r)
    return r;
  if (auto r = page_until("return !!document.querySelector('[data-route=\"history\"]');", "true"); !r) return r;
  auto made = make_trigger(app, trigger);
  if (!made) return std::unexpected(made.error());
  press = std::move(*made);
  // One summon first, not counted, so every counted run finds what a running
  // program has: a page that has been shown before.
  if (auto r = summon(nullptr, nullptr); !r) return r;

  std::vector<double> mapped, shortcut;
  for (int i = 0; i < runs; ++i)
    if (auto r = summon(&mapped, &shortcut); !r) return std::unexpected("run " + std::to_string(i + 1) + ": " + r.error());
  std::printf("{\"mapped\": %s, \"shortcut\": %s}\n", json_list(mapped).c_str(), json_list(shortcut).c_str());
  std::fflush(stdout);
  return {};
}

int in_process(int runs, Trigger trigger) {
  auto log_dir = std::filesystem::temp_directory_path() / ("tandrill-summon-bench-" + std::to_string(::getpid()));
  if (!base::log::init(log_dir)) std::fprintf(stderr, "summon_latency: no log file\n");
  auto context = context::build();
  if (!context) {
    std::fprintf(stderr, "summon_latency: %s\n", context.error().c_str());
    return 1;
  }
  auto app = shell::Builder().plugin(shell::global_shortcut::plugin()).build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "summon_latency: %s\n", app.error().c_str());
    return 1;
  }
  shortcuts::register_shortcut_session(*app);
  std::expected<void, std::string> result;
  std::thread worker([&, a = *app] {
    result = summon_runs(a, runs, trigger);
    a.exit(0);
  });
  app->run();
  worker.join();
  base::log::shutdown();
  std::error_code ec;
  std::filesystem::remove_all(log_dir, ec);
  if (!result) {
    std::fprintf(stderr, "summon_latency: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool small = std::getenv("TANDRILL_BENCH_SMALL") != nullptr;
  int runs = small ? 5 : 200;
  Trigger trigger = Trigger::Call;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--watch" && i + 1 < argc) return watch(static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      continue;
    }
    if (a == "--trigger" && i + 1 < argc) {
      std::string_view t = argv[++i];
      if (t == "call" || t == "hotkey" || t == "portal") {
        trigger = t == "call" ? Trigger::Call : t == "hotkey" ? Trigger::Hotkey : Trigger::Portal;
        continue;
      }
    }
    std::fprintf(stderr, "usage: summon_latency [--runs N] [--trigger call|hotkey|portal] | --watch PID\n");
    return 2;
  }
  return in_process(runs, trigger);
}
