/*
 * Tells whether the clipboard's owner marked the copy as secret, so that callers can leave it
 * alone.
 */
#include "tandrill/clipboard_native/concealed.hpp"

#include "tandrill/base/log.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"

namespace tandrill::clipboard_native::concealed {

bool clipboard_is_concealed(const EnvView& env) {
  const auto marker = linux_clipboard::read_format("x-kde-passwordManagerHint", 1024, env);
  // With the marker unreadable, the copy is treated as concealed rather than risked.
  if (!marker) {
    base::log::warn("tandrill_clipboard_native::concealed",
                    "Skipped a copy whose privacy marker could not be read: " + marker.error());
    return true;
  }
  if (!*marker || !base::text::is_valid_utf8(**marker)) return false;
  // Trimmed first, so "secret" with a trailing newline still matches.
  return base::text::unicode_trim(**marker) == "secret";
}

}  // namespace tandrill::clipboard_native::concealed
