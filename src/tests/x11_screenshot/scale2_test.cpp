// A 3840x2160 screen with GDK_SCALE=2: physical pixels, logical frame.
#include <cstdlib>

#include "screenshot_support.hpp"

using namespace tandrill;
using namespace tandrill::testing;

namespace {

TEST(X11Capture, AtScaleTwoThePixelsArePhysicalAndTheFrameLogical) {
  // x11-session pins GDK_SCALE to 1; GDK reads it when it opens the display.
  ::setenv("GDK_SCALE", "2", 1);
  paint_root("xy");
  run_shell([](shell::App& app) {
    auto shot = screenshot::linux::grab(main_queries(app), x11_options());
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->width, 3840u);
    EXPECT_EQ(shot->height, 2160u);
    EXPECT_EQ(shot->frame, (screenshot::CaptureFrame{0, 0, 1920, 1080}));
    EXPECT_EQ(shot->pixels.compare((std::size_t(2159) * 3840 + 3839) * 4, 4, xy_pixel(3839, 2159)), 0);
  });
}

}  // namespace
