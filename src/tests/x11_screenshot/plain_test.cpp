// A 1920x1080 screen at depth 24 with the "xy" picture on its root.
#include <chrono>
#include <vector>

#include "screenshot_support.hpp"

using namespace tandrill;
using namespace tandrill::testing;

namespace {

TEST(X11Capture, GrabGivesTheRootsPixelsAndTheMonitorsFrame) {
  paint_root("xy");
  run_shell([](shell::App& app) {
    std::vector<std::chrono::milliseconds> pauses;
    auto options = x11_options();
    options.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
    auto shot = screenshot::linux::grab(main_queries(app), options);
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(pauses, std::vector{std::chrono::milliseconds(100)});
    EXPECT_EQ(shot->width, 1920u);
    EXPECT_EQ(shot->height, 1080u);
    EXPECT_EQ(shot->frame, (screenshot::CaptureFrame{0, 0, 1920, 1080}));
    ASSERT_EQ(shot->pixels.size(), std::size_t(1920) * 1080 * 4);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < 1080; ++y)
      for (std::uint32_t x = 0; x < 1920; ++x)
        wrong += shot->pixels.compare((std::size_t(y) * 1920 + x) * 4, 4, xy_pixel(x, y)) != 0;
    EXPECT_EQ(wrong, 0u);
  });
}

TEST(X11Capture, NoXServerGivesTheConnectionText) {
  run_shell([](shell::App& app) {
    auto options = x11_options();
    options.env = clipboard_native::EnvView::of({{"DISPLAY", ":65000"}});
    auto shot = screenshot::linux::grab(main_queries(app), options);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), commands::ScreenshotError::failed("the X11 connection failed"));
  });
}

}  // namespace
