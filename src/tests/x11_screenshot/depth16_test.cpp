// A 1920x1080 screen at depth 16: its pixels are not 32-bit BGRX.
#include "screenshot_support.hpp"

using namespace tandrill;
using namespace tandrill::testing;

namespace {

TEST(X11Capture, A16BitDisplayIsAnUnsupportedPixelFormat) {
  run_shell([](shell::App& app) {
    auto shot = screenshot::linux::grab(main_queries(app), x11_options());
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), commands::ScreenshotError::failed("This X11 display uses an unsupported pixel format"));
  });
}

}  // namespace
