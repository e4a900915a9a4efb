#pragma once

// Taking the picture of one monitor: from the X server's root window, or
// through the desktop's Screenshot portal on Wayland. The geometry, the fit
// to the pixel limit and the X11 reply check are plain functions over plain
// values; the two capture paths use them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portal/portal.hpp"
#include "screenshot/capture_session.hpp"
#include "screenshot/records.hpp"
#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::screenshot {

using commands::ScreenshotError;

inline constexpr std::uint64_t kMaxPixels = 16'000'000;
inline constexpr std::chrono::milliseconds kCapturePause{100};
inline constexpr std::chrono::seconds kPortalFileTolerance{2};

// Physical pixels.
struct PixelRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct ScreenCapture {
  std::string pixels;  // RGBA, width * height * 4 bytes
  std::uint32_t width = 0, height = 0;
  CaptureFrame frame;
};

struct FittedImage {
  std::uint32_t width = 0, height = 0;
  std::string pixels;
};

// What the capture asks of the shell for the calling window. Built from a
// window by `of`; tests hand in their own answers.
struct ShellQueries {
  std::function<std::expected<shell::PhysicalPosition, std::string>()> cursor_position = {};
  std::function<std::expected<std::vector<shell::Monitor>, std::string>()> available_monitors = {};
  std::function<std::expected<std::optional<shell::Monitor>, std::string>()> primary_monitor = {};
  std::function<std::expected<std::optional<shell::Monitor>, std::string>()> current_monitor = {};
  std::function<std::expected<void, std::string>()> focus = {};

  static ShellQueries of(const shell::Window& window);
};

// The monitor under the pointer; the primary one when the pointer is unknown
// or on none of them. "No display found" when there is no primary either.
std::expected<shell::Monitor, std::string> cursor_monitor(const ShellQueries& shell);

// The part of a portal image of W x H that shows `current`: the whole image
// unless the image maps onto the monitors' bounding box pixel for pixel.
PixelRect portal_region(std::uint32_t width, std::uint32_t height, std::span<const PixelRect> monitors,
                        const PixelRect& current);

// At most kMaxPixels: a larger image is scaled by one factor for both sides.
FittedImage fit_rgba(std::uint32_t width, std::uint32_t height, std::string pixels);

// The monitor's rectangle in the shell's logical units.
CaptureFrame frame_of(const shell::Monitor& monitor);

// Deletes the file; a file that is already gone is no failure, and any other
// failure is only logged.
void remove_staged(const std::filesystem::path& path);

}  // namespace tandrill::screenshot

namespace tandrill::screenshot::linux {

PixelRect monitor_rect(const shell::Monitor& monitor);

// The GetImage request's fields: a monitor beyond them cannot be captured.
std::expected<void, std::string> check_x11_range(const PixelRect& rect);

// What the X11 path checks of the server's setup and of the GetImage reply.
struct X11PixmapFormat {
  std::uint8_t depth = 0, bits_per_pixel = 0;
};
struct X11Visual {
  std::uint32_t id = 0;
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
};
struct X11Setup {
  bool lsb_first = true;  // the server's image byte order
  std::vector<X11PixmapFormat> pixmap_formats;
  std::vector<X11Visual> visuals;  // of every allowed depth of the screen
};
struct X11Reply {
  std::uint8_t depth = 0;
  std::uint32_t visual = 0;
  std::uint64_t length = 0;  // bytes of image data
};
// True only for 32-bit BGRX, least significant byte first, of exactly
// width x height pixels.
bool is_bgrx(const X11Setup& setup, const X11Reply& reply, std::uint32_t width, std::uint32_t height);

inline constexpr std::string_view kUnsupportedFormat = "This X11 display uses an unsupported pixel format";
inline constexpr std::string_view kOutOfRange = "The display is outside the X11 capture range";

struct CaptureOptions {
  clipboard_native::EnvView env = clipboard_native::EnvView::process();
  // The pause before a capture, so the hidden window is off the screen.
  std::chrono::milliseconds pause = kCapturePause;
  std::function<void(std::chrono::milliseconds)> sleep = {};  // a plain sleep when empty
  // Called as an X11 connection is about to be opened.
  std::function<void()> on_x11_connect = {};
  portal::ConnectOptions connect = {};
  portal::RequestOptions request = {};
  // The wall clock of the portal file's age rule.
  std::function<std::chrono::system_clock::time_point()> now = {};
  // Where the portal may leave its file (canonical folders); empty: the
  // temporary folder, $XDG_RUNTIME_DIR and the pictures folder.
  std::vector<std::filesystem::path> allowed_folders = {};
};

std::expected<void, ScreenshotError> ensure_access(const ShellQueries& shell, const CaptureOptions& options = {});
std::expected<ScreenCapture, ScreenshotError> grab(const ShellQueries& shell, const CaptureOptions& options = {});
std::expected<ScreenCapture, ScreenshotError> x11_grab(const ShellQueries& shell, const CaptureOptions& options = {});
std::expected<ScreenCapture, ScreenshotError> portal_grab(const ShellQueries& shell,
                                                          const CaptureOptions& options = {});
std::expected<std::string, ScreenshotError> portal_shot(const portal::ConnectionPtr& connection,
                                                        const CaptureOptions& options = {});

// The folders a portal's file may lie in, canonical: the temporary folder,
// $XDG_RUNTIME_DIR when absolute, and the pictures folder.
std::vector<std::filesystem::path> portal_folders(const clipboard_native::EnvView& env);

}  // namespace tandrill::screenshot::linux
