/*
 * Stages the files named by the clipboard's file list into the capture store, unless the copy is
 * marked concealed. An empty result means there was nothing to stage; an error is returned only
 * when staging itself fails.
 */
#include "tandrill/clipboard_native/capture.hpp"

#include "tandrill/base/log.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/clipboard_native/concealed.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"

namespace tandrill::clipboard_native {

std::expected<std::optional<files::StageOutcome>, std::string> capture_clipboard_files(
    const std::filesystem::path& clipboard_root, const EnvView& env) {
  if (concealed::clipboard_is_concealed(env)) return std::nullopt;
  const auto list = linux_clipboard::read_format("text/uri-list", files::kUriListLimit, env);
  if (!list) {
    base::log::warn("tandrill_clipboard_native", "Clipboard file list unavailable: " + list.error());
    return std::nullopt;
  }
  // No list, or one that is not valid UTF-8, counts as no files copied.
  if (!*list || !base::text::is_valid_utf8(**list)) return std::nullopt;
  const auto paths = files::parse_uri_list(**list);
  if (paths.empty()) return std::nullopt;
  auto outcome = files::stage_files(clipboard_root, paths);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

}  // namespace tandrill::clipboard_native
