#pragma once
// Clipboard changes on Wayland, through the compositor's data-control
// protocol.

#include <cstdint>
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

  // Every selection event the watcher has taken in, the first and the
  // cleared ones included: a caller that made a change can wait for this to
  // move before asking `next_change`, knowing the watcher has caught up.
  virtual std::uint64_t selection_events() const = 0;
};

}  // namespace tandrill::clipboard_native::linux_watch
