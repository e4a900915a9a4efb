#include "autopaste/autopaste.hpp"

#include <thread>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/linux_session.hpp"

namespace tandrill::autopaste {

namespace lc = clipboard_native::linux_clipboard;

std::expected<void, std::string> paste_from_clipboard(const clipboard_native::EnvView& env, const Options& options) {
  if (clipboard_native::linux_session::Environment::from(env).is_wayland()) {
    auto paster = options.paster ? options.paster : portal_paste::program();
    return paster->paste();
  }
  const bool shared = lc::share_text_with_terminals(env);
  // Lets the window that had focus take it back before the keys arrive.
  if (options.sleep)
    options.sleep(kX11KeyDelay);
  else
    std::this_thread::sleep_for(kX11KeyDelay);
  const auto keys = portal_paste::keys_for(shared);
  return lc::press_x11(static_cast<std::uint8_t>(keys.modifier), static_cast<std::uint8_t>(keys.key), env);
}

}  // namespace tandrill::autopaste
