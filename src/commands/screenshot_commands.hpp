#pragma once

// The six commands that drive a screenshot, and the operations that end a
// capture however its overlay goes away.
//
// begin_screenshot_capture (any window, which is hidden during the capture)
// captures one monitor, stages it and builds the hidden overlay window;
// screenshot_editor_session, present_screenshot_capture, screenshot_choice
// and end_screenshot_capture serve the overlay page; crop_screenshot_capture
// hands the chosen rectangle back as PNG bytes.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "commands/router.hpp"
#include "screenshot/capture.hpp"
#include "screenshot/overlay.hpp"
#include "screenshot/records.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::commands {

// The window that invoked a command (a detached invocation may have none).
struct CallingWindow {
  shell::App app;
  std::string label;
  std::optional<shell::Window> window;
};

// What the commands do to the desktop; tests replace single members.
struct ScreenshotBindings {
  std::function<std::expected<void, ScreenshotError>(const CallingWindow&)> ensure_access;
  std::function<std::expected<screenshot::ScreenCapture, ScreenshotError>(const CallingWindow&)> grab;
  std::function<std::expected<void, std::string>(const CallingWindow&)> hide;
  std::function<std::expected<void, std::string>(shell::App&, const screenshot::CaptureFrame&)> open_overlay;
  std::function<bool(shell::App&)> overlay_exists;
  std::function<std::expected<void, std::string>(shell::App&)> show_main_window;
  std::function<void(shell::App&)> allow_focus;
  screenshot::StageHooks stage;
};

ScreenshotBindings program_screenshot_bindings();

// Logs a begin failure ("Screenshot failed: {}" at warning, or "The desktop
// declined the screenshot" at info) and gives it back.
ScreenshotError logged(ScreenshotError error);

// Hands over a pending activation token and shows "main"; a failure is only
// logged.
void show_panel(shell::App& app, const ScreenshotBindings& bindings);
void show_panel(shell::App& app);

// Ends the open capture: the overlay window goes, the staged file is
// removed, "main" is shown; the held pixels stay only with keep_pixels.
// Nothing at all happens when no capture is open. Never fails.
void finish_screenshot_capture(shell::App& app, bool keep_pixels, const ScreenshotBindings& bindings);
void finish_screenshot_capture(shell::App& app, bool keep_pixels);

// The overlay window has been destroyed (main thread): ends the capture on
// the blocking pool, unless a begin is still building its overlay, whose
// leftover predecessor this is.
void overlay_destroyed(shell::App& app);

void register_screenshot_commands(CommandRouter& router, ScreenshotBindings bindings = program_screenshot_bindings());

}  // namespace tandrill::commands
