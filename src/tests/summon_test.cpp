// Summoning and hiding the main window, over a fake of the window operations
// that records every call, and the placement arithmetic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/events.hpp"
#include "commands/clipboard_items.hpp"
#include "commands/router.hpp"
#include "commands/summon.hpp"
#include "context/context.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
namespace env_ns = clipboard_native;
using commands::Point;
using commands::Result;

namespace {

using Strings = std::vector<std::string>;

commands::Environment x11_env() {
  return commands::Environment::from(env_ns::EnvView::of({{"DISPLAY", ":7"}, {"XDG_SESSION_TYPE", "x11"}}));
}
commands::Environment wayland_env() {
  return commands::Environment::from(env_ns::EnvView::of({{"WAYLAND_DISPLAY", "wayland-1"}}));
}

// Records each window operation as "<step> <label>" (queries of existence
// are not steps). `fail` makes the named step give its text.
struct FakeHost final : commands::WindowHost {
  std::mutex m;
  Strings calls;
  std::set<std::string, std::less<>> windows{"main"};
  bool configured = true;
  bool visible = false;
  double scale = 1;
  shell::PhysicalSize size{360, 520};
  std::optional<shell::PhysicalPosition> pointer_at = shell::PhysicalPosition{1000, 500};
  bool capture = false;
  bool drag = false;
  std::map<std::string, std::string, std::less<>> fail;
  std::vector<shell::LogicalPosition> moves;
  Strings emitted;  // "<event> <payload>"
  // Set: pointer() waits until it is released.
  std::shared_ptr<std::promise<void>> hold_pointer;
  std::shared_future<void> pointer_released;

  Result<void> step(const std::string& name) {
    std::lock_guard lock(m);
    calls.push_back(name);
    if (auto it = fail.find(name); it != fail.end()) return std::unexpected(it->second);
    return {};
  }
  template <class T>
  Result<T> query(const std::string& name, T value) {
    if (auto r = step(name); !r) return std::unexpected(r.error());
    return value;
  }
  static std::string of(std::string_view what, std::string_view label) {
    return std::string(what) + " " + std::string(label);
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(m);
    return windows.contains(label);
  }
  std::optional<shell::WindowSettings> window_config(std::string_view label) override {
    if (!configured || label != "main") return std::nullopt;
    shell::WindowSettings s;
    s.label = "main";
    return s;
  }
  Result<void> create_window(shell::WindowSettings settings) override {
    auto r = step(of("create", settings.label));
    if (r) {
      std::lock_guard lock(m);
      windows.insert(settings.label);
    }
    return r;
  }
  Result<bool> is_visible(std::string_view l) override { return query(of("visible", l), visible); }
  Result<double> scale_factor(std::string_view l) override { return query(of("scale", l), scale); }
  Result<shell::PhysicalSize> inner_size(std::string_view l) override { return query(of("inner_size", l), size); }
  Result<void> set_position(std::string_view l, shell::LogicalPosition p) override {
    auto r = step(of("move", l));
    std::lock_guard lock(m);
    moves.push_back(p);
    return r;
  }
  Result<void> unminimize(std::string_view l) override { return step(of("unminimize", l)); }
  Result<void> set_always_on_top(std::string_view l, bool on) override {
    return step(of(on ? "on_top" : "not_on_top", l));
  }
  Result<void> show(std::string_view l) override { return step(of("show", l)); }
  Result<void> set_focus(std::string_view l) override { return step(of("focus", l)); }
  Result<void> hide(std::string_view l) override { return step(of("hide", l)); }
  Result<void> emit(std::string_view event, const shell::Value& payload) override {
    auto r = step(of("emit", event));
    if (r) {
      std::lock_guard lock(m);
      emitted.push_back(std::string(event) + " " + payload.dump());
    }
    return r;
  }
  void allow_focus() override { (void)step("allow_focus"); }
  std::optional<shell::PhysicalPosition> pointer() override {
    if (pointer_released.valid()) pointer_released.wait();
    (void)step("pointer");
    return pointer_at;
  }
  bool capture_open() override { return capture; }
  bool drag_active() override { return drag; }

  Strings take_calls() {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }
};

const Strings kSummonSteps = {"pointer",         "visible main", "scale main",  "inner_size main",
                              "move main",       "unminimize main", "on_top main", "allow_focus",
                              "show main",       "focus main",   "emit window_opened", "emit shortcut"};

TEST(Summon, AHiddenWindowComesToThePointerOnTopFocusedWithBothEvents) {
  FakeHost host;
  base::log::Capture log;
  ASSERT_TRUE(commands::show_window_at_cursor(host, x11_env()));
  EXPECT_EQ(host.calls, kSummonSteps);
  EXPECT_EQ(host.emitted, (Strings{"window_opened {}", "shortcut {}"}));
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_EQ(host.moves[0], (shell::LogicalPosition{820, 470}));
  EXPECT_TRUE(log.records("tandrill::commands").empty());

  // Already visible: moved again, only "shortcut".
  host.visible = true;
  host.pointer_at = shell::PhysicalPosition{100, 100};
  host.calls.clear();
  host.emitted.clear();
  ASSERT_TRUE(commands::show_window_at_cursor(host, x11_env()));
  Strings without_opened = kSummonSteps;
  std::erase(without_opened, "emit window_opened");
  EXPECT_EQ(host.calls, without_opened);
  EXPECT_EQ(host.emitted, (Strings{"shortcut {}"}));
  EXPECT_EQ(host.moves.back(), (shell::LogicalPosition{-80, 70}));
}

TEST(Summon, OnWaylandNoPointerIsReadAndTheWindowIsNotMoved) {
  for (const auto& env : {wayland_env(), commands::Environment::from(env_ns::EnvView::of(
                                             {{"DISPLAY", ":7"}, {"XDG_SESSION_TYPE", "Wayland"}}))}) {
    FakeHost host;
    ASSERT_TRUE(commands::show_window_at_cursor(host, env));
    Strings expected = kSummonSteps;
    std::erase(expected, "pointer");
    std::erase(expected, "move main");
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.emitted, (Strings{"window_opened {}", "shortcut {}"}));
  }
}

TEST(Summon, EachFailingStepStopsTheSummonThereWithTheShellsText) {
  for (std::size_t i = 1; i < kSummonSteps.size(); ++i) {
    const std::string& failing = kSummonSteps[i];
    if (failing == "on_top main" || failing == "allow_focus") continue;  // never stop the summon
    SCOPED_TRACE(failing);
    FakeHost host;
    host.fail[failing] = "no luck";
    auto r = commands::show_window_at_cursor(host, x11_env());
    ASSERT_FALSE(r.has_value());
    if (failing.starts_with("emit ")) {
      EXPECT_EQ(r.error(), "Failed to emit the " + failing.substr(5) + " event: no luck");
    } else {
      EXPECT_EQ(r.error(), "no luck");
    }
    EXPECT_EQ(host.calls, Strings(kSummonSteps.begin(), kSummonSteps.begin() + i + 1));
    if (failing == "emit window_opened") {
      EXPECT_TRUE(host.emitted.empty()) << "no shortcut after it";
    }
  }
}

TEST(Summon, AKeepAboveFailureAndAnUnreadablePointerOnlyWarn) {
  FakeHost host;
  host.fail["on_top main"] = "the window manager said no";
  host.pointer_at.reset();
  host.scale = 2;
  host.size = {720, 1040};
  base::log::Capture log;
  ASSERT_TRUE(commands::show_window_at_cursor(host, x11_env()));
  EXPECT_EQ(host.calls, kSummonSteps);
  EXPECT_EQ(host.emitted, (Strings{"window_opened {}", "shortcut {}"}));
  EXPECT_EQ(host.moves.at(0), (shell::LogicalPosition{-180, -30}));
  using L = base::log::Level;
  EXPECT_EQ(log.records("tandrill::commands"),
            (std::vector<base::log::Record>{
                {L::Warn, "tandrill::commands", std::string(commands::kPointerUnreadable)},
                {L::Warn, "tandrill::commands", "Could not keep the window on top: the window manager said no"}}));
}

TEST(Summon, AMissingMainWindowIsBuiltFromItsEntryOrFailsWithoutOne) {
  FakeHost host;
  host.windows.clear();
  ASSERT_TRUE(commands::show_window_at_cursor(host, x11_env()));
  Strings expected = kSummonSteps;
  expected.insert(expected.begin() + 1, "create main");
  EXPECT_EQ(host.calls, expected);

  FakeHost unconfigured;
  unconfigured.windows.clear();
  unconfigured.configured = false;
  auto r = commands::show_window_at_cursor(unconfigured, x11_env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "The main window configuration is missing");
  EXPECT_EQ(unconfigured.calls, (Strings{"pointer"}));
  EXPECT_EQ(commands::show_main_window(unconfigured).error(), "The main window configuration is missing");

  FakeHost unbuildable;
  unbuildable.windows.clear();
  unbuildable.fail["create main"] = "cannot build";
  EXPECT_EQ(commands::show_window_at_cursor(unbuildable, wayland_env()).error(), "cannot build");
  EXPECT_EQ(unbuildable.calls, (Strings{"create main"}));
}

TEST(Summon, WhileACaptureIsOpenTheOverlayIsShownInsteadAndNoEventGoesOut) {
  struct Case {
    const char* name;
    bool main_exists;
    std::optional<std::string> fail;
    Strings calls;
  };
  const Case cases[] = {
      {"overlay shown", true, {}, {"pointer", "allow_focus", "show screenshot", "focus screenshot"}},
      {"main rebuilt, not shown", false, {}, {"pointer", "create main", "allow_focus", "show screenshot", "focus screenshot"}},
      {"show fails", true, "show screenshot", {"pointer", "allow_focus", "show screenshot"}},
      {"focus fails", true, "focus screenshot", {"pointer", "allow_focus", "show screenshot", "focus screenshot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.capture = true;
    host.windows = {"screenshot"};
    if (c.main_exists) host.windows.insert("main");
    if (c.fail) host.fail[*c.fail] = "overlay trouble";
    auto r = commands::show_window_at_cursor(host, x11_env());
    EXPECT_EQ(r.has_value(), !c.fail);
    if (c.fail) {
      EXPECT_EQ(r.error(), "overlay trouble");
    }
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_TRUE(host.emitted.empty());
    EXPECT_TRUE(host.moves.empty());
  }

  FakeHost no_overlay;
  no_overlay.capture = true;
  ASSERT_TRUE(commands::show_window_at_cursor(no_overlay, x11_env()));
  EXPECT_EQ(no_overlay.calls, kSummonSteps) << "a capture without its window summons main";
}

TEST(ShowMainWindow, ShowsInPlaceAndSaysWindowOpenedOnlyWhenItWasHidden) {
  const Strings steps = {"visible main", "unminimize main", "show main", "focus main"};
  FakeHost hidden;
  ASSERT_TRUE(commands::show_main_window(hidden));
  Strings with_event = steps;
  with_event.push_back("emit window_opened");
  EXPECT_EQ(hidden.calls, with_event);
  EXPECT_EQ(hidden.emitted, (Strings{"window_opened {}"}));

  // Minimized but counted as visible: unminimized, shown, focused, no event.
  FakeHost minimized;
  minimized.visible = true;
  ASSERT_TRUE(commands::show_main_window(minimized));
  EXPECT_EQ(minimized.calls, steps);
  EXPECT_TRUE(minimized.emitted.empty());

  for (std::size_t i = 0; i < with_event.size(); ++i) {
    SCOPED_TRACE(with_event[i]);
    FakeHost host;
    host.fail[with_event[i]] = "x";
    auto r = commands::show_main_window(host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), i + 1 == with_event.size() ? "Failed to emit the window_opened event: x" : "x");
    EXPECT_EQ(host.calls, Strings(with_event.begin(), with_event.begin() + i + 1));
  }
}

TEST(OnShortcut, ReturnsBeforeTheSummonEndsAndLogsAFailureByItself) {
  auto host = std::make_shared<FakeHost>();
  auto release = std::make_shared<std::promise<void>>();
  host->pointer_released = release->get_future().share();
  host->fail["show main"] = "could not show";
  base::log::Capture log;

  commands::on_shortcut(host, x11_env());
  // Back here while the summon still waits for the pointer.
  EXPECT_TRUE(host->take_calls().empty());
  release->set_value();

  auto errors = [&] {
    std::vector<base::log::Record> out;
    for (auto& r : log.records("tandrill::commands"))
      if (r.level == base::log::Level::Error) out.push_back(r);
    return out;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (errors().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  using L = base::log::Level;
  const auto records = log.records("tandrill::commands");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (base::log::Record{L::Debug, "tandrill::commands", "Shortcut pressed"}));
  EXPECT_EQ(records[1], (base::log::Record{L::Error, "tandrill::commands", "could not show"}));
  std::lock_guard lock(host->m);
  EXPECT_TRUE(host->emitted.empty());
}

TEST(HideWindow, HidesAndClearsKeepAboveUnlessADragRuns) {
  struct Case {
    const char* name;
    bool drag;
    bool main_exists;
    std::map<std::string, std::string, std::less<>> fail;
    std::optional<std::string> error;
    Strings calls;
    std::optional<std::string> logged;
  };
  const Case cases[] = {
      {"hides", false, true, {}, {}, {"not_on_top main", "hide main"}, {}},
      {"a drag runs", true, true, {}, {}, {}, {}},
      {"main missing", false, false, {}, "The main window is missing", {}, {}},
      {"keep-above fails", false, true, {{"not_on_top main", "wm"}}, {}, {"not_on_top main", "hide main"},
       "Error setting always on top: wm"},
      {"hide fails", false, true, {{"hide main", "gone"}}, "Failed to hide window: gone",
       {"not_on_top main", "hide main"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.drag = c.drag;
    if (!c.main_exists) host.windows.clear();
    host.fail = c.fail;
    base::log::Capture log;
    auto r = commands::hide_window(host);
    EXPECT_EQ(r.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    }
    EXPECT_EQ(host.calls, c.calls) << "nothing is built";
    const auto records = log.records("tandrill::commands");
    if (c.logged) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, base::log::Level::Error);
      EXPECT_EQ(records[0].message, *c.logged);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST(HideWindow, OnAHeadlessApplicationWithoutMainNothingIsBuilt) {
  auto app = shell::App::headless(*context::build());
  auto r = commands::hide_window(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "The main window is missing");

  // The same through the front end's command, bound as the program binds it.
  commands::CommandRouter router;
  commands::register_clipboard_commands(router, commands::program_clipboard_bindings());
  std::promise<shell::Invocation::Reply> done;
  auto inv = shell::Invocation::detached(app, "hide_window", shell::Value::object(), false,
                                         [&](shell::Invocation::Reply reply) { done.set_value(std::move(reply)); });
  ASSERT_TRUE(router(inv));
  const auto reply = done.get_future().get();
  EXPECT_NE(reply.status, 200);
  EXPECT_EQ(reply.body, "\"The main window is missing\"");
  EXPECT_TRUE(app.windows().empty());
}

TEST(Placement, CentresOnThePointerWithTheTopThirtyAbove) {
  struct Case {
    const char* name;
    std::optional<shell::PhysicalPosition> pointer;
    double scale;
    std::uint32_t width;
    Point expected;
  };
  const Case cases[] = {
      {"physical pointer at scale 2", shell::PhysicalPosition{2000, 1000}, 2, 720, {820, 470}},
      {"scale 1", shell::PhysicalPosition{1000, 500}, 1, 360, {820, 470}},
      {"odd logical width drops the half", shell::PhysicalPosition{1000, 500}, 1, 361, {820, 470}},
      {"unreadable pointer", std::nullopt, 2, 720, {-180, -30}},
      {"pointer halves round away from zero", shell::PhysicalPosition{3, -3}, 2, 0, {2, -32}},
      {"width halves round away from zero", shell::PhysicalPosition{0, 0}, 2, 5, {-1, -30}},
      {"fractional scale", shell::PhysicalPosition{300, 300}, 1.5, 540, {20, 170}},
      {"no wrap past 32 bits", shell::PhysicalPosition{-32768, -2147483647}, 0.5, 4294967295u,
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands::summon_position(c.pointer, c.scale, c.width), c.expected);
  }
  // The pointer taken as logical already: the example at scale 2.
  EXPECT_EQ(commands::summon_position(Point{1000, 500}, 2, 720), (Point{820, 470}));
  EXPECT_EQ(commands::logical_pointer({-5, 5}, 2), (Point{-3, 3}));
}

TEST(Placement, NoDisplayMeansNoPointer) {
  EXPECT_FALSE(commands::read_x11_pointer(":4242"));
  EXPECT_FALSE(commands::read_x11_pointer("not a display"));
}

TEST(Events, NamesInOrderAndTheEmptyPayload) {
  const std::pair<HistoryEvent, std::string_view> names[] = {{HistoryEvent::CopyCreated, "copyCreated"},
                                                             {HistoryEvent::Shortcut, "shortcut"},
                                                             {HistoryEvent::WindowOpened, "window_opened"},
                                                             {HistoryEvent::OauthToken, "oauth_token"}};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
    EXPECT_EQ(event_name(names[i].first), names[i].second);
    EXPECT_TRUE(shell::is_valid_event_name(names[i].second));
  }
  EXPECT_EQ(HistoryEventPayload{}.to_json().dump(), "{}");

  Strings sent;
  auto ok = [&](std::string_view name, const shell::Value& payload) -> Result<void> {
    sent.push_back(std::string(name) + " " + payload.dump());
    return {};
  };
  ASSERT_TRUE(emit_event(ok, HistoryEvent::OauthToken));
  EXPECT_EQ(sent, (Strings{"oauth_token {}"}));
  auto failing = [](std::string_view, const shell::Value&) -> Result<void> { return std::unexpected(std::string("closed")); };
  EXPECT_EQ(emit_event(failing, HistoryEvent::Shortcut).error(), "Failed to emit the shortcut event: closed");
  EXPECT_EQ(emit_event(ok, static_cast<HistoryEvent>(9)).error(),
            "Failed to emit the  event: invalid event name ``");
  EXPECT_EQ(sent.size(), 1u) << "a rejected name is never sent";

  auto app = shell::App::headless(*context::build());
  EXPECT_TRUE(emit_event(app, HistoryEvent::Shortcut));
}

}  // namespace
