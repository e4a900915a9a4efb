#pragma once

// The screen capture against a real X server (tests/support/x11-session,
// whose screen each test binary chooses): the real shell runs its loop on the
// test's main thread while the case runs on a worker, as the program does;
// root_pattern paints the root window with a known picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "desktop_support.hpp"
#include "screenshot/capture.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::testing {

// Builds the application and runs `body` on a worker while this thread runs
// the loop.
inline void run_shell(const std::function<void(shell::App&)>& body) {
  auto app = shell::Builder().build(program_context());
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

inline void paint_root(const std::string& args) {
  ASSERT_EQ(sh(std::string(TANDRILL_ROOT_PATTERN) + " " + args), "ready\n");
}

inline void move_pointer(int x, int y) {
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)).c_str()), 0);
  const std::string want = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
  ASSERT_TRUE(until([&] { return sh("xdotool getmouselocation").rfind(want, 0) == 0; }));
}

// The shell's answers for the main window.
inline screenshot::ShellQueries main_queries(shell::App& app) {
  auto window = app.get_window("main");
  EXPECT_TRUE(window);
  return screenshot::ShellQueries::of(*window);
}

// The X11 path in this session, without waiting out the pause.
inline screenshot::linux::CaptureOptions x11_options() {
  screenshot::linux::CaptureOptions options;
  options.env = clipboard_native::EnvView::of({{"WAYLAND_DISPLAY", ""}, {"DISPLAY", std::getenv("DISPLAY")}});
  options.sleep = [](std::chrono::milliseconds) {};
  return options;
}

// The root_pattern "xy" picture at (x, y), as RGBA.
inline std::string xy_pixel(std::uint32_t x, std::uint32_t y) {
  return {char(x & 255), char(y & 255), char((x >> 8) ^ (y >> 8)), char(255)};
}

}  // namespace tandrill::testing
