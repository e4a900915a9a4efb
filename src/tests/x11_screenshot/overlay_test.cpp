// The capture session and its overlay window on a real X server with
// openbox: a 3840x1080 screen split into two monitors, the pointer on the
// second. An in-process application of the real shell serves fixture pages
// (pages/): "main" starts the capture, and the fixture overlay page makes
// the overlay's calls. xwininfo, xprop and xdotool read the outcome.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/program.hpp"
#include "commands/router.hpp"
#include "commands/screenshot_commands.hpp"
#include "commands/summon.hpp"
#include "context/context.hpp"
#include "page_script.hpp"
#include "screenshot/capture_session.hpp"
#include "screenshot_pages/table.hpp"
#include "screenshot_support.hpp"
#include "startup/services.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/copy_detection/services/images.hpp"

// From gdk/gdkx.h, whose Xlib macros clash with GoogleTest.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

using namespace tandrill;
using namespace tandrill::testing;
using shell::Value;
namespace fs = std::filesystem;
namespace images = copy_detection::services::images;

namespace {

unsigned long xid_of(shell::App& app, const std::string& label) {
  unsigned long id = 0;
  (void)app.run_on_main_sync([&] {
    auto w = app.get_window(label);
    if (!w || !w->gtk_window()) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    if (gw) id = gdk_x11_window_get_xid(gw);
  });
  return id;
}

std::string xwininfo(unsigned long id) { return sh("xwininfo -id " + std::to_string(id) + " 2>/dev/null"); }
bool viewable(unsigned long id) { return xwininfo(id).find("Map State: IsViewable") != std::string::npos; }
bool unmapped(unsigned long id) { return xwininfo(id).find("Map State: IsUnMapped") != std::string::npos; }
std::string xprop(unsigned long id, const std::string& what) {
  return sh("xprop -id " + std::to_string(id) + " " + what + " 2>/dev/null");
}
unsigned long focused_window() { return std::strtoul(sh("xdotool getwindowfocus").c_str(), nullptr, 10); }

// The overlay window's frame as openbox puts it.
bool covers_second_monitor(unsigned long id) {
  const std::string info = xwininfo(id);
  return info.find("Absolute upper-left X:  1920") != std::string::npos &&
         info.find("Absolute upper-left Y:  0") != std::string::npos &&
         info.find("Width: 1920") != std::string::npos && info.find("Height: 1080") != std::string::npos;
}

std::vector<fs::path> staged_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  return out;
}

int mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

const Value kNoScreenshot = {{"kind", "failed"}, {"message", "No screenshot is open"}};

// The application as the program builds it, with the fixture pages.
void run_overlay_app(const fs::path& staging, const std::function<void(shell::App&)>& body) {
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
  builder.setup([staging](shell::App& app) -> std::expected<void, std::string> {
    app.manage(state::AppState{});
    (*app.state<state::AppState>().inner->lock())->staging_dir = staging;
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

const std::string kBegin =
    "return await call('begin_screenshot_capture', {settings: {canExtract: true, canDescribe: false}});";

class X11Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tandrill-staging.XXXXXX").string();
    staging = ::mkdtemp(t.data());
    ASSERT_EQ(mode_of(staging), 0700);
    paint_root("xy");
    move_pointer(2500, 500);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(staging, ec);
  }
  fs::path staging;
};

TEST_F(X11Overlay, ACaptureIsStagedShownOverItsMonitorAndEndedByTheOverlay) {
  run_overlay_app(staging, [&](shell::App& app) {
    ASSERT_TRUE(commands::show_main_window(app));
    const unsigned long main = xid_of(app, "main");
    ASSERT_TRUE(until([&] { return viewable(main); }));
    ASSERT_TRUE(app.get_window("main")->set_position(shell::LogicalPosition{2200, 100}));
    ASSERT_TRUE(until([&] { return xwininfo(main).find("Absolute upper-left X:  22") != std::string::npos; }))
        << xwininfo(main);
    ASSERT_EQ(js(app, "main", "return await listenTo('screenshot_choice');").is_number(), true);

    // A leftover overlay is destroyed before the new one is built.
    shell::WindowSettings stale;
    stale.label = "screenshot";
    stale.page = "index.html";
    stale.visible = false;
    auto leftover = app.create_window(stale);
    ASSERT_TRUE(leftover) << leftover.error();

    EXPECT_EQ(js(app, "main", kBegin), Value({{"status", 200}, {"type", "application/json"}, {"value", nullptr}}));
    EXPECT_TRUE(until([&] { return unmapped(main); }));
    EXPECT_FALSE(leftover->is_visible()) << "the leftover window is gone";

    // One staged file, private, holding the held pixels.
    const auto files = staged_files(staging);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("screenshot-[A-Za-z0-9_-]{21}\\.png")));
    EXPECT_EQ(mode_of(files[0]), 0600);
    {
      const std::string png = read_all(files[0]);
      auto dims = images::probe_dimensions(images::Format::Png, png);
      ASSERT_TRUE(dims);
      auto image = images::decode(images::Format::Png, png, *dims, std::size_t(64) << 20);
      ASSERT_TRUE(image);
      const auto held = app.state<screenshot::CaptureSession>().lock()->pixels;
      ASSERT_TRUE(held);
      EXPECT_EQ(image->pixels, held->rgba);
      // The second monitor's part of the root's picture, with no trace of
      // "main", which stood on it until the capture hid it.
      std::size_t wrong = 0;
      for (std::uint32_t y = 0; y < 1080; ++y)
        for (std::uint32_t x = 0; x < 1920; ++x)
          wrong += held->rgba.compare((std::size_t(y) * 1920 + x) * 4, 4, xy_pixel(1920 + x, y)) != 0;
      EXPECT_EQ(wrong, 0u);
    }

    // The overlay exists, hidden: nothing covers the screen yet.
    auto built = app.get_window("screenshot");
    ASSERT_TRUE(built);
    EXPECT_EQ(built->is_visible().value_or(true), false);
    EXPECT_EQ(sh("xdotool search --onlyvisible --name '^Tandrill screenshot$'"), "");
    // The overlay page read the capture's session as it loaded.
    EXPECT_TRUE(until([&] { return js(app, "screenshot", "return window.session !== undefined;") == Value(true); }));
    auto session = js(app, "screenshot", "return window.session;");
    EXPECT_EQ(session["value"],
              Value({{"path", files[0].string()},
                     {"width", 1920},
                     {"height", 1080},
                     {"frame", {{"x", 1920.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0}}},
                     {"settings", {{"canExtract", true}, {"canDescribe", false}, {"notice", nullptr}}}}))
        << session.dump();

    // Presented: focused, full screen over the second monitor, above, off
    // the taskbar, undecorated, titled.
    EXPECT_EQ(js(app, "screenshot", "return (await window.present()).value;"), Value(nullptr));
    const unsigned long overlay = xid_of(app, "screenshot");
    ASSERT_NE(overlay, 0u);
    EXPECT_TRUE(until([&] { return focused_window() == overlay; })) << sh("xdotool getwindowfocus");
    EXPECT_TRUE(until([&] { return covers_second_monitor(overlay); })) << xwininfo(overlay);
    const std::string state = xprop(overlay, "_NET_WM_STATE");
    for (const char* atom : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
      EXPECT_NE(state.find(atom), std::string::npos) << atom << ": " << state;
    EXPECT_NE(xprop(overlay, "_NET_WM_NAME").find("\"Tandrill screenshot\""), std::string::npos);
    EXPECT_NE(xprop(overlay, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos)
        << xprop(overlay, "_MOTIF_WM_HINTS");

    // A key given twice anywhere in the arguments, markup included, is
    // refused by the bridge before any reader runs.
    const auto twice = js(app, "screenshot",
                          "return await call('screenshot_choice', '{\"choice\":{\"action\":\"save\",\"crop\":"
                          "{\"sx\":0,\"sy\":0,\"width\":1,\"height\":1},\"markup\":{\"a\":1,\"a\":2}}}');");
    EXPECT_EQ(twice["status"], 400) << twice.dump();
    EXPECT_TRUE(twice["value"].is_string() &&
                twice["value"].get<std::string>().starts_with(
                    "invalid JSON arguments for command `screenshot_choice`: duplicate field `a`"))
        << twice.dump();

    // Enter hands the choice to "main" only, and the capture stays open.
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    EXPECT_TRUE(until([&] { return js(app, "main", "return window.received.length;") == Value(1); }));
    EXPECT_EQ(js(app, "main", "return window.received[0].payload;"),
              Value::parse(R"({"action":"save","crop":{"sx":1,"sy":2,"width":3,"height":4},"markup":{"a":2,"b":1}})"));
    EXPECT_EQ(js(app, "screenshot", "return window.received.length;"), Value(0));
    EXPECT_TRUE(app.state<screenshot::CaptureSession>().is_open());

    // Escape ends it: the overlay goes, the file goes, "main" comes back.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(until([&] { return !app.get_window("screenshot"); }));
    EXPECT_TRUE(until([&] { return staged_files(staging).empty(); }));
    EXPECT_TRUE(until([&] { return viewable(main); }));
    EXPECT_EQ(js(app, "main",
                 "return (await call('crop_screenshot_capture', {sx: 0, sy: 0, width: 1, height: 1})).value;"),
              kNoScreenshot);

    // Closed by the window manager: ended exactly once.
    base::log::Capture logs;
    EXPECT_EQ(js(app, "main", kBegin)["value"], Value(nullptr));
    EXPECT_EQ(js(app, "screenshot", "return (await window.present()).value;"), Value(nullptr));
    const unsigned long second = xid_of(app, "screenshot");
    EXPECT_TRUE(until([&] { return viewable(second); }));
    ASSERT_EQ(std::system("wmctrl -c 'Tandrill screenshot'"), 0);
    EXPECT_TRUE(until([&] { return !app.get_window("screenshot"); }));
    EXPECT_TRUE(until([&] { return staged_files(staging).empty(); }));
    EXPECT_TRUE(until([&] { return viewable(main); }));
    EXPECT_FALSE(app.state<screenshot::CaptureSession>().is_open());
    EXPECT_TRUE(logs.records("tandrill::commands").empty());
    EXPECT_TRUE(logs.records("tandrill::screenshot").empty());
  });
}

}  // namespace
