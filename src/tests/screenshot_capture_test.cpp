// The capture's geometry, the fit to the pixel limit and the X11 reply
// check, over plain values (no display).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screenshot/capture.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using screenshot::PixelRect;
namespace linux_capture = screenshot::linux;

namespace {

// Position and size are physical pixels, and the scale stays 1 unless a case is about the logical
// frame.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1) {
  shell::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.scale_factor = scale;
  return m;
}

struct FitCase {
  std::uint32_t w, h, want_w, want_h;
};

// A uniform picture fitted: kept unchanged up to the limit; scaled by one
// factor above it, and still that one colour in every band of rows.
void check_fit(const FitCase& c) {
  // The cast makes the whole product a size_t; the largest picture here, 7680 x 4320, takes
  // 132,710,400 bytes.
  std::string pixels(std::size_t(c.w) * c.h * 4, '\0');
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Four different channel values, so a swapped or dropped channel in the resize shows up as
    // another colour.
    pixels[i] = 10, pixels[i + 1] = 120, pixels[i + 2] = char(200), pixels[i + 3] = char(255);
  }
  const auto fitted = screenshot::fit_rgba(c.w, c.h, pixels);
  EXPECT_EQ(fitted.width, c.want_w) << c.w << "x" << c.h;
  EXPECT_EQ(fitted.height, c.want_h) << c.w << "x" << c.h;
  // Fatal, unlike the checks above: the colour count below walks the buffer pixel by pixel and
  // means nothing if its length is wrong.
  ASSERT_EQ(fitted.pixels.size(), std::size_t(c.want_w) * c.want_h * 4);
  if (c.w == c.want_w && c.h == c.want_h) {
    EXPECT_EQ(fitted.pixels, pixels) << "kept unchanged";
    return;
  }
  // Mismatches are counted and reported once, since a check for each pixel could print millions of
  // failures.
  std::size_t other = 0;
  for (std::size_t i = 0; i < fitted.pixels.size(); i += 4) other += fitted.pixels.compare(i, 4, pixels, 0, 4) != 0;
  EXPECT_EQ(other, 0u) << "pixels of another colour";
}

// Each size its own case: the resize of a 16,000,000-pixel result is slow
// under the sanitizers, and separate cases run side by side.
TEST(ScreenshotFit, KeepsUpToTheLimit) {
  // 4000 x 4000 is exactly 16,000,000 pixels, so the limit itself is still allowed; 5120 x 2880 is
  // 14,745,600.
  check_fit({4000, 4000, 4000, 4000});
  check_fit({5120, 2880, 5120, 2880});
}
// 4001 x 4000 is 16,004,000 pixels, so the factor is sqrt(16,000,000 / 16,004,000), about
// 0.999875. The sides become 4000.49 and 3999.50 and are cut down, not rounded: 4000 x 4000 would
// bend the proportions, 4000 x 3999 stays under the limit.
TEST(ScreenshotFit, ShrinksOnePixelOverTheLimit) { check_fit({4001, 4000, 4000, 3999}); }
// 33,177,600 pixels give a factor of exactly 25/36: 4320 becomes 3000 and 7680 becomes 5333.33,
// cut to 5333.
TEST(ScreenshotFit, ShrinksAnEightKScreenByOneFactor) { check_fit({7680, 4320, 5333, 3000}); }

TEST(ScreenshotPortalRegion, CropsOnlyAnImageThatMapsOntoTheDesktop) {
  // Side by side these two span a box of 3840 x 1080, the one image size that is cropped for them.
  const std::vector<PixelRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  EXPECT_EQ(screenshot::portal_region(3840, 1080, two, two[1]), (PixelRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(screenshot::portal_region(3840, 1080, two, two[0]), (PixelRect{0, 0, 1920, 1080}));
  // An image the size of the current monitor, one that matches nothing (the
  // desktop scaled it), no monitors and an empty image: the whole image.
  EXPECT_EQ(screenshot::portal_region(1920, 1080, two, two[1]), (PixelRect{0, 0, 1920, 1080}));
  // Half the desktop's size in both directions is not scaled back up to find the monitor; the crop
  // needs an exact match.
  EXPECT_EQ(screenshot::portal_region(1920, 540, two, two[1]), (PixelRect{0, 0, 1920, 540}));
  EXPECT_EQ(screenshot::portal_region(3840, 1080, {}, two[1]), (PixelRect{0, 0, 3840, 1080}));
  EXPECT_EQ(screenshot::portal_region(0, 1080, two, two[1]), (PixelRect{0, 0, 0, 1080}));
  // Monitors at negative positions: the box starts at the smallest corner.
  const std::vector<PixelRect> shifted = {{-1920, -100, 1920, 1080}, {0, 0, 1280, 720}};
  // The box runs from -1920 to 1280 and from -100 to 980, which is 3200 x 1080. The monitor at (0,
  // 0) therefore lies at 0 + 1920 and 0 + 100 inside the image.
  EXPECT_EQ(screenshot::portal_region(3200, 1080, shifted, shifted[1]), (PixelRect{1920, 100, 1280, 720}));
}

TEST(ScreenshotCursorMonitor, ThePointerPicksTheMonitorElseThePrimary) {
  const auto left = monitor(0, 0, 1920, 1080), right = monitor(1920, 0, 1920, 1080);
  // The queries below capture pointer and primary by reference, so each later assignment changes
  // what the next call of cursor_monitor sees.
  std::expected<shell::PhysicalPosition, std::string> pointer = shell::PhysicalPosition{2500, 500};
  std::expected<std::optional<shell::Monitor>, std::string> primary = std::optional(left);
  screenshot::ShellQueries shell{
      .cursor_position = [&] { return pointer; },
      .available_monitors = [&] { return std::expected<std::vector<shell::Monitor>, std::string>({left, right}); },
      .primary_monitor = [&] { return primary; },
  };
  EXPECT_EQ(screenshot::cursor_monitor(shell)->position.x, 1920);
  // 1919 is the last column of the left monitor: a monitor holds its left edge but not the column
  // at x + width.
  pointer = shell::PhysicalPosition{1919, 0};
  EXPECT_EQ(screenshot::cursor_monitor(shell)->position.x, 0);

  // On the right edge of the right monitor: on none of them, so the primary.
  primary = std::optional(right);
  // 3840 is 1920 + 1920, one past the last column of the right monitor.
  pointer = shell::PhysicalPosition{3840, 10};
  EXPECT_EQ(screenshot::cursor_monitor(shell)->position.x, 1920);
  // The pointer stays where it is and only the primary changes, which shows that the answer comes
  // from the primary and not from the nearest monitor.
  primary = std::optional(left);
  EXPECT_EQ(screenshot::cursor_monitor(shell)->position.x, 0);

  pointer = std::unexpected(std::string("no pointer on Wayland"));
  EXPECT_EQ(screenshot::cursor_monitor(shell)->position.x, 0) << "a failing pointer query falls back";
  // The pointer still fails here. A primary query that succeeds with no monitor gets the fixed
  // text, while one that fails passes its own error on.
  primary = std::optional<shell::Monitor>{};
  EXPECT_EQ(screenshot::cursor_monitor(shell).error(), "No display found");
  primary = std::unexpected(std::string("the display is gone"));
  EXPECT_EQ(screenshot::cursor_monitor(shell).error(), "the display is gone");

  // A failing monitor list has no fallback.
  pointer = shell::PhysicalPosition{5, 5};
  // The pointer is valid and inside a monitor's area, so the error can only come from the list.
  shell.available_monitors = [] { return std::expected<std::vector<shell::Monitor>, std::string>(std::unexpected("no list")); };
  EXPECT_EQ(screenshot::cursor_monitor(shell).error(), "no list");
}

TEST(ScreenshotFrame, IsThePhysicalRectangleOverTheScale) {
  // Position and size are both divided: 3840 / 2 = 1920 and 2160 / 2 = 1080. With a scale of 1.5,
  // 2880 x 1800 becomes 1920 x 1200.
  EXPECT_EQ(screenshot::frame_of(monitor(3840, 0, 3840, 2160, 2)), (screenshot::CaptureFrame{1920, 0, 1920, 1080}));
  EXPECT_EQ(screenshot::frame_of(monitor(0, 0, 2880, 1800, 1.5)), (screenshot::CaptureFrame{0, 0, 1920, 1200}));
  // The X11 side keeps physical pixels and the sign of the position.
  EXPECT_EQ(linux_capture::monitor_rect(monitor(-5, 7, 640, 480)), (PixelRect{-5, 7, 640, 480}));
}

TEST(ScreenshotX11Reply, OnlyLittleEndian32BitBgrxIsAccepted) {
  // Formats pair a depth with its bits per pixel, so depth 24 is stored in 32 bits; visuals carry
  // the red, green and blue masks.
  const linux_capture::X11Setup good{
      .lsb_first = true,
      .pixmap_formats = {{1, 1}, {16, 16}, {24, 32}, {32, 32}},
      .visuals = {{0x21, 0xFF0000, 0xFF00, 0xFF}, {0x22, 0xF800, 0x7E0, 0x1F}},
  };
  // Four bytes for each pixel of a 4 x 3 image, 48 in all.
  const linux_capture::X11Reply reply{24, 0x21, 4 * 4 * 3};
  EXPECT_TRUE(linux_capture::is_bgrx(good, reply, 4, 3));

  struct Case {
    const char* what;
    linux_capture::X11Setup setup;
    linux_capture::X11Reply reply;
  };
  auto msb = good;
  msb.lsb_first = false;
  // The cases below rely on both entries: depth 24 packed into 24 bits, and a true 16-bit depth
  // whose reply length, 24 bytes, fits its own format.
  auto sixteen = good;
  sixteen.pixmap_formats = {{24, 24}, {16, 16}};
  // Red and blue trade places, so the bytes would be RGBX although depth, size and length all fit.
  auto masks = good;
  masks.visuals = {{0x21, 0xFF, 0xFF00, 0xFF0000}};
  for (const auto& c : {Case{"most significant byte first", msb, reply},
                        Case{"16 bits a pixel", sixteen, {16, 0x22, 4 * 3 * 2}},
                        Case{"24-bit depth stored in 24 bits", sixteen, reply},
                        Case{"other masks", masks, reply},
                        Case{"an unknown visual", good, {24, 0x99, 4 * 4 * 3}},
                        Case{"a length one byte short", good, {24, 0x21, 4 * 4 * 3 - 1}}}) {
    EXPECT_FALSE(linux_capture::is_bgrx(c.setup, c.reply, 4, 3)) << c.what;
  }
}

TEST(ScreenshotX11Grab, AMonitorBeyondTheRequestFieldsFailsBeforeAnyConnection) {
  // An X11 image request holds its position in signed and its size in unsigned 16-bit fields. Each
  // monitor breaks one of them: 40000 is above 32767, 70000 above 65535 and -40000 below -32768.
  for (const auto& m : {monitor(40000, 0, 1920, 1080), monitor(0, 0, 70000, 1080), monitor(0, -40000, 10, 10)}) {
    screenshot::ShellQueries shell{
        .cursor_position = [] { return std::expected<shell::PhysicalPosition, std::string>(std::unexpected("none")); },
        .available_monitors = [m] { return std::expected<std::vector<shell::Monitor>, std::string>({m}); },
        .primary_monitor = [m] { return std::expected<std::optional<shell::Monitor>, std::string>(m); },
    };
    int connections = 0;
    // A display name is set, so the failure cannot be put down to a missing DISPLAY.
    linux_capture::CaptureOptions options{.env = clipboard_native::EnvView::of({{"DISPLAY", ":99"}}),
                                          .on_x11_connect = [&] { ++connections; }};
    auto shot = linux_capture::x11_grab(shell, options);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), commands::ScreenshotError::failed("The display is outside the X11 capture range"));
    EXPECT_EQ(connections, 0);
  }
  // The extreme value of each field is still accepted.
  EXPECT_TRUE(linux_capture::check_x11_range({-32768, 32767, 65535, 65535}));
}

}  // namespace

namespace {

TEST(ScreenshotRemoveStaged, AMissingFileIsSilentAndOtherFailuresAreLogged) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "tandrill-remove.XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  base::log::Capture logs;
  screenshot::remove_staged(dir / "gone.png");
  EXPECT_TRUE(logs.records().empty());

  // A folder that is not empty cannot be deleted as a file.
  const fs::path busy = dir / "busy \"1\"";
  // The inner folder makes the removal fail, and the quotes in the outer name test how the path is
  // written in the log.
  fs::create_directories(busy / "inside");
  screenshot::remove_staged(busy);
  const auto records = logs.records("tandrill::screenshot");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  // The path is logged in quotes with its own quotes escaped, so busy "1" appears with a backslash
  // before each quote.
  EXPECT_EQ(records[0].message, "Could not remove the staged screenshot \"" + dir.string() +
                                    "/busy \\\"1\\\"\": Directory not empty");
  fs::remove_all(dir);
}

}  // namespace
