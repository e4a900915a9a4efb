#pragma once
// Clipboard changes on Wayland, through the compositor's data-control
// protocol.

#include <memory>

#include "tandrill/clipboard/change.hpp"
#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::linux_watch {

class DataControlChanges : public clipboard::change::ChangeTriggeredCapture {
 public:
  // A source watching the session's compositor, or null when this is no
  // Wayland session or its compositor offers no data control. Dropping the
  // source stops its watcher.
  static std::unique_ptr<DataControlChanges> start(const EnvView& env = EnvView::process());
};

}  // namespace tandrill::clipboard_native::linux_watch
