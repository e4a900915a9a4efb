#include "tandrill/clipboard_native/linux_watch.hpp"

namespace tandrill::clipboard_native::linux_watch {

// No Wayland watcher yet: every session falls back to the X11 listener.
std::unique_ptr<DataControlChanges> DataControlChanges::start(const EnvView&) { return nullptr; }

}  // namespace tandrill::clipboard_native::linux_watch
