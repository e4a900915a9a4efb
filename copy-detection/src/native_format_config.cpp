/*
 * Turns a comma-separated setting into a list of distinct native format ids, falling back to a
 * built-in list.
 */
#include <algorithm>

#include "tandrill/base/text.hpp"
#include "tandrill/copy_detection/services/native_format/config.hpp"

namespace tandrill::copy_detection::services::native_format::config {

std::vector<std::string> default_request() {
  return {"plain-text", "image", "html", "rtf", "tsv-table", "excalidraw", "office-word", "office-excel", "figma"};
}

std::vector<std::string> parse_native_formats(std::optional<std::string_view> value) {
  // An empty setting differs from an absent one: it gives an empty list, not the defaults.
  if (!value || !base::text::is_valid_utf8(*value)) return default_request();
  std::vector<std::string> out;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    const auto piece = base::text::unicode_trim(rest.substr(0, comma));
    // Order of first mention is kept: " html,,rtf,html" gives html, rtf.
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace tandrill::copy_detection::services::native_format::config
