#pragma once

// The paste into the focused application, the last step of a pick with
// paste-on-select on.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "portal_paste/portal_paste.hpp"
#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::autopaste {

// The wait between sharing the text with terminals and the X11 keystroke.
inline constexpr std::chrono::milliseconds kX11KeyDelay{200};

struct Options {
  // The X11 wait; none: a real sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The Wayland paste; none: the program's.
  std::shared_ptr<portal_paste::Paster> paster;
};

// The session kind is read from `env` on every call. Wayland: the portal
// paste (nothing, and success, without a remembered permission). X11:
// shares the clipboard text with the primary selection, waits 200 ms, then
// presses Shift+Insert when the text was shared, else Ctrl+V, through XTEST
// ("Paste failed: {e}").
std::expected<void, std::string> paste_from_clipboard(
    const clipboard_native::EnvView& env = clipboard_native::EnvView::process(), const Options& options = {});

}  // namespace tandrill::autopaste
