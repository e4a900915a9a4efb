// A 3840x1080 screen split into two 1920x1080 RandR monitors, the left half
// of the root one colour and the right half another.
#include "screenshot_support.hpp"

using namespace tandrill;
using namespace tandrill::testing;

namespace {

TEST(X11Capture, ThePointerChoosesTheMonitor) {
  paint_root("halves 20c040 3060f0");
  run_shell([](shell::App& app) {
    struct Case {
      int pointer_x;
      screenshot::CaptureFrame frame;
      std::string colour;
    };
    for (const auto& c : {Case{2500, {1920, 0, 1920, 1080}, "\x30\x60\xf0\xff"},
                          Case{1919, {0, 0, 1920, 1080}, "\x20\xc0\x40\xff"}}) {
      move_pointer(c.pointer_x, 500);
      auto shot = screenshot::linux::grab(main_queries(app), x11_options());
      ASSERT_TRUE(shot) << shot.error().message;
      EXPECT_EQ(shot->frame, c.frame) << c.pointer_x;
      ASSERT_EQ(shot->width, 1920u);
      ASSERT_EQ(shot->height, 1080u);
      std::size_t other = 0;
      for (std::size_t i = 0; i < shot->pixels.size(); i += 4) other += shot->pixels.compare(i, 4, c.colour) != 0;
      EXPECT_EQ(other, 0u) << "pixels of another colour with the pointer at x " << c.pointer_x;
    }
  });
}

}  // namespace
