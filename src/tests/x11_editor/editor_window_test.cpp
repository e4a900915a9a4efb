// The focused editor's window built by the real shell on a real X server
// (tests/support/x11-session with a 1920x1080 screen and openbox): its size,
// its minimum in the size hints, resizing, centring and the focus, read back
// with xwininfo, xprop and xdotool; and its close, which waits for the
// destruction and ends the session through the window's own handler.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "commands/router.hpp"
#include "desktop_support.hpp"
#include "focused_editor/focused_editor.hpp"
#include "local_items/local_items.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/shell/app.hpp"

// From gdk/gdkx.h, whose Xlib macros clash with GoogleTest.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace tandrill;
namespace fs = std::filesystem;
using tandrill::testing::sh;
using tandrill::testing::until;

std::optional<long> number_after(const std::string& text, const std::string& key) {
  auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 0);
}

struct Geometry {
  long x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

std::optional<Geometry> geometry(unsigned long xid) {
  const std::string info = sh("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
  auto x = number_after(info, "Absolute upper-left X:");
  auto y = number_after(info, "Absolute upper-left Y:");
  auto w = number_after(info, "Width:");
  auto h = number_after(info, "Height:");
  if (!x || !y || !w || !h) return std::nullopt;
  return Geometry{*x, *y, *w, *h, info.find("Map State: IsViewable") != std::string::npos};
}

// Left, right, top, bottom.
std::array<long, 4> frame_extents(unsigned long xid) {
  const std::string text = sh("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return {0, 0, 0, 0};
  return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

struct Replied {
  int status = 0;
  shell::Value value;
};

Replied invoke(commands::CommandRouter& router, shell::App& app, std::string command, shell::Value args,
               std::string label) {
  auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
  auto fut = done->get_future();
  auto inv = shell::Invocation::detached(
      app, command, std::move(args), false, [done](shell::Invocation::Reply r) { done->set_value(std::move(r)); },
      std::move(label));
  EXPECT_TRUE(router(inv));
  auto r = fut.get();
  return Replied{r.status, shell::Value::parse(r.body)};
}

TEST(FocusedEditorWindow, TheRealWindowOnA1920x1080Screen) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const fs::path data = fs::temp_directory_path() / ("tandrill-editor-" + base::ids::new_id());
  auto app = shell::Builder().build(tandrill::testing::program_context());
  ASSERT_TRUE(app) << app.error();
  auto items = local_items::LocalItems::open(data);
  ASSERT_TRUE(items) << items.error();
  app->manage(std::move(*items));
  focused_editor::register_focused_editor(*app);
  commands::CommandRouter router;
  focused_editor::register_focused_editor_commands(router);

  std::thread worker;
  app->run([&](shell::App& a, shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::Ready) return;
    worker = std::thread([&, a]() mutable {
      auto opened = invoke(router, a, "open_focused_editor", {{"target", {{"kind", "create"}}}}, "main");
      EXPECT_EQ(opened.status, 200) << opened.value.dump();
      unsigned long xid = 0;
      EXPECT_TRUE(until([&] {
        (void)a.run_on_main_sync([&] {
          auto w = a.get_window("focused-editor");
          GtkWindow* gw = w ? w->gtk_window() : nullptr;
          GdkWindow* gdk = gw ? gtk_widget_get_window(GTK_WIDGET(gw)) : nullptr;
          if (gdk) xid = gdk_x11_window_get_xid(gdk);
        });
        auto g = xid ? geometry(xid) : std::nullopt;
        return g && g->viewable && g->width == 900 && g->height == 680;
      })) << "the window maps with a 900x680 client area";
      const std::string id = std::to_string(xid);

      EXPECT_NE(sh("xprop -id " + id + " WM_NAME").find("\"Tandrill\""), std::string::npos);
      const std::string hints = sh("xprop -id " + id + " WM_NORMAL_HINTS");
      EXPECT_NE(hints.find("minimum size: 480 by 400"), std::string::npos) << hints;

      // Centred on the screen (openbox has no panels). GTK centres the size
      // it knows, and openbox puts its frame's corner there, so vertically
      // the frame sits lower by up to its title bar.
      EXPECT_TRUE(until([&] { return frame_extents(xid) != std::array<long, 4>{0, 0, 0, 0}; }));
      auto g = geometry(xid);
      auto e = frame_extents(xid);
      ASSERT_TRUE(g);
      const long frame_x = g->x - e[0], frame_y = g->y - e[2];
      const long frame_w = g->width + e[0] + e[1], frame_h = g->height + e[2] + e[3];
      EXPECT_LE(std::labs(frame_x + frame_w / 2 - 960), 1) << frame_x << " " << frame_w;
      EXPECT_LE(std::labs(frame_y + frame_h / 2 - 540), (e[2] + e[3]) / 2 + 1) << frame_y << " " << frame_h;
      EXPECT_GE(frame_y, 0);
      EXPECT_LE(frame_y + frame_h, 1080);

      EXPECT_TRUE(until([&] { return std::strtoul(sh("xdotool getwindowfocus").c_str(), nullptr, 10) == xid; }))
          << "the editor holds the focus";

      // Resizable, down to its minimum.
      std::system(("xdotool windowsize " + id + " 600 450").c_str());
      EXPECT_TRUE(until([&] {
        auto now = geometry(xid);
        return now && now->width == 600 && now->height == 450;
      }));

      // The page's close: the reply comes once the window is gone, and its
      // Destroyed handler has ended the session by then.
      auto closed = invoke(router, a, "focused_editor_request", {{"request", {{"method", "close"}}}},
                           "focused-editor");
      EXPECT_EQ(closed.status, 200) << closed.value.dump();
      EXPECT_FALSE(a.get_window("focused-editor"));
      {
        auto guard = a.state<focused_editor::FocusedEditor>().inner().lock();
        ASSERT_TRUE(guard);
        EXPECT_FALSE(**guard) << "the session ended with the window";
      }
      EXPECT_TRUE(until([&] { return !geometry(xid).has_value(); }));

      // The user closing the window ends the session too.
      opened = invoke(router, a, "open_focused_editor", {{"target", shell::Value::array({"create"})}}, "main");
      EXPECT_EQ(opened.status, 200) << opened.value.dump();
      EXPECT_TRUE(a.get_window("focused-editor"));
      (void)a.run_on_main_sync([&] {
        if (auto w = a.get_window("focused-editor")) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
      });
      auto guard = a.state<focused_editor::FocusedEditor>().inner().lock();
      ASSERT_TRUE(guard);
      EXPECT_FALSE(**guard);
      a.exit(0);
    });
  });
  worker.join();
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
