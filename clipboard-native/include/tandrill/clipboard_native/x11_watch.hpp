#pragma once
// Clipboard changes on X11: XFixes selection notifications of CLIPBOARD
// (a new owner, the owner's window destroyed, the owner's client gone).
// PRIMARY is not watched.

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::x11_watch {

inline constexpr std::chrono::milliseconds kWaitInterval{100};

class Listener {
 public:
  enum class Next { Continue, Stop };
  virtual ~Listener() = default;
  // Subscribed: every change from here on is reported.
  virtual void on_listening() {}
  // Subscribed again after the pause that follows a notification.
  virtual void on_resubscribed() {}
  // Once per notification; Stop ends the listening.
  virtual Next on_change() = 0;
  // A failure inside the loop; the listening goes on.
  virtual void on_error(std::string_view error) = 0;
};

// Listens on the calling thread until `on_change` answers Stop or `stop` is
// requested. Between notifications it waits on the X connection, waking for
// an event or a stop request only; after each notification it waits
// `interval` and subscribes anew, and notifications from that pause are not
// reported (the capture reads the clipboard as they left it).
// Fails when it cannot start: no display, no XFixes, or a refused
// subscription. A connection that breaks later is reported to `on_error`
// once and ends the listening.
std::expected<void, std::string> listen(Listener& listener, std::stop_token stop = {},
                                        std::chrono::milliseconds interval = kWaitInterval,
                                        const EnvView& env = EnvView::process());

}  // namespace tandrill::clipboard_native::x11_watch
