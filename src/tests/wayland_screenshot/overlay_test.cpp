// The overlay's placement on Wayland: the shell on GDK's Wayland backend, a
// client of headless sway with two outputs side by side
// (tests/support/sway-session with TANDRILL_SWAY_OUTPUTS=2), the fake portal
// as the desktop's Screenshot. "main" is shown on the second output; the
// capture's frame is that output's, and the overlay goes full screen there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/program.hpp"
#include "commands/router.hpp"
#include "commands/screenshot_commands.hpp"
#include "commands/summon.hpp"
#include "context/context.hpp"
#include "dbus/fake_portal.hpp"
#include "page_script.hpp"
#include "screenshot/capture_session.hpp"
#include "screenshot_pages/table.hpp"
#include "startup/services.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using shell::Value;
using tandrill::testing::FakePortal;
using tandrill::testing::js;
using tandrill::testing::until;
namespace fs = std::filesystem;

namespace {

std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string sway_socket() {
  const char* scratch = std::getenv("TANDRILL_SWAY_SCRATCH");
  if (!scratch) return {};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(scratch) / "sway-runtime", ec))
    if (e.path().filename().string().starts_with("sway-ipc.")) return e.path().string();
  return {};
}

std::string swaymsg(const std::string& args) { return sh("swaymsg -s '" + sway_socket() + "' " + args + " 2>/dev/null"); }

// The output holding the view titled `name`, and the view.
struct Placed {
  std::string output;
  Value view;
};
std::optional<Placed> find_view(const Value& node, const std::string& name, const std::string& output = "") {
  const std::string here = node.value("type", "") == "output" ? node.value("name", "") : output;
  if (node.value("name", Value()) == name && node.contains("pid")) return Placed{here, node};
  for (const char* key : {"nodes", "floating_nodes"})
    if (node.contains(key))
      for (const auto& child : node[key])
        if (auto found = find_view(child, name, here)) return found;
  return std::nullopt;
}
std::optional<Placed> placed(const std::string& name) {
  auto tree = Value::parse(swaymsg("-r -t get_tree"), nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return find_view(tree, name);
}

bool staging_empty(const fs::path& folder) { return fs::is_empty(folder); }

// The application as the program builds it, with the fixture pages; `body`
// runs on a worker while this thread runs the loop.
void run_app(const fs::path& staging, const std::function<void(shell::App&)>& body) {
  auto sources = context::built_in();
  sources.assets = &screenshot_pages::table();
  auto ctx = context::build(sources);
  ASSERT_TRUE(ctx) << ctx.error();
  auto router = std::make_shared<commands::CommandRouter>();
  commands::register_screenshot_commands(*router);
  auto services = startup::program_services();
  shell::Builder builder;
  builder.invoke_handler([router](shell::Invocation& inv) { return (*router)(inv); });
  builder.on_window_event([services](shell::Window& w, shell::WindowEvent& e) { handle_window_event(w, e, *services); });
  const fs::path folder = staging;
  builder.setup([folder](shell::App& app) -> std::expected<void, std::string> {
    app.manage(state::AppState{});
    (*app.state<state::AppState>().inner->lock())->staging_dir = folder;
    screenshot::register_capture_session(app);
    return {};
  });
  auto app = builder.build(std::move(*ctx));
  ASSERT_TRUE(app) << app.error();
  std::thread worker;
  app->run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEvent::Kind::Ready) return;
    worker = std::thread([a, &body]() mutable {
      body(a);
      a.exit(0);
    });
  });
  if (worker.joinable()) worker.join();
}

TEST(WaylandOverlay, IsFullScreenOnTheOutputOfTheCapturedMonitor) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
  ::setenv("GDK_BACKEND", "wayland", 1);
  FakePortal fake;
  ASSERT_TRUE(fake.ready());
  fake.seed("screenshot", "screenshot", {{"app.tandrill.desktop", {"yes"}}});
  tandrill::testing::TempDir shots, staging;
  Value pixels = Value::array({Value::array({200, 0, 0, 255}), Value::array({0, 0, 200, 255})});
  fake.script("Screenshot",
              {{"file", {{"folder", shots.path.string()}, {"width", 2560}, {"height", 720}, {"pixels", pixels}}}});
  ASSERT_NE(swaymsg("focus output HEADLESS-2").find("success"), std::string::npos);

  run_app(staging.path, [&](shell::App& a) {
    ASSERT_TRUE(commands::show_main_window(a));
    EXPECT_TRUE(until([] {
      auto p = placed("Tandrill");
      return p && p->output == "HEADLESS-2";
    })) << swaymsg("-t get_tree");
    auto begun = js(a, "main",
                    "return await call('begin_screenshot_capture', {settings: {canExtract: false, canDescribe: true}});");
    EXPECT_EQ(begun["value"], Value(nullptr)) << begun.dump();
    EXPECT_TRUE(until([&] { return js(a, "screenshot", "return window.session !== undefined;") == Value(true); }));
    const auto session = js(a, "screenshot", "return window.session.value;");
    EXPECT_EQ(session["frame"], Value({{"x", 1280.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 720.0}}))
        << session.dump();
    EXPECT_EQ(session["width"], 1280);
    {
      const auto held = a.state<screenshot::CaptureSession>().lock()->pixels;
      ASSERT_TRUE(held);
      EXPECT_EQ(held->rgba.substr(0, 4), std::string("\x00\x00\xc8\xff", 4)) << "the second output's half";
    }
    EXPECT_EQ(js(a, "screenshot", "return (await window.present()).value;"), Value(nullptr));
    EXPECT_TRUE(until([] {
      auto p = placed("Tandrill screenshot");
      return p && p->output == "HEADLESS-2" && p->view.value("fullscreen_mode", 0) == 1;
    })) << swaymsg("-t get_tree");
  });
}

TEST(WaylandOverlay, ADeclinedShotShowsMainAgainAndAStoredDenialNeverHidesIt) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
  ::setenv("GDK_BACKEND", "wayland", 1);
  FakePortal fake;
  ASSERT_TRUE(fake.ready());
  fake.seed("screenshot", "screenshot", {{"app.tandrill.desktop", {"yes"}}});
  fake.script("Screenshot", {{"code", 1}});
  tandrill::testing::TempDir staging;
  base::log::Capture logs;
  run_app(staging.path, [&](shell::App& a) {
    ASSERT_TRUE(commands::show_main_window(a));
    EXPECT_TRUE(until([] { return placed("Tandrill").has_value(); }));
    const Value declined = {{"kind", "portal-declined"}};
    const std::string begin =
        "return (await call('begin_screenshot_capture', {settings: {canExtract: false, canDescribe: false}})).value;";
    EXPECT_EQ(js(a, "main", begin), declined);
    EXPECT_EQ(fake.calls_of("Screenshot").size(), 1u);
    EXPECT_TRUE(until([] { return placed("Tandrill").has_value(); })) << "main is shown again";
    EXPECT_EQ(a.get_window("main")->is_visible().value_or(false), true);

    fake.seed("screenshot", "screenshot", {{"app.tandrill.desktop", {"no"}}});
    fake.clear_calls();
    EXPECT_EQ(js(a, "main", begin), declined);
    EXPECT_TRUE(fake.calls_of("Screenshot").empty());
    EXPECT_EQ(a.get_window("main")->is_visible().value_or(false), true);
    EXPECT_TRUE(staging_empty(staging.path));
  });
  std::size_t declines = 0;
  for (const auto& r : logs.records("tandrill::commands"))
    declines += r.level == base::log::Level::Info && r.message == "The desktop declined the screenshot";
  EXPECT_EQ(declines, 2u);
}

}  // namespace
