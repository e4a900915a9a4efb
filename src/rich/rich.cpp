#include "rich/rich.hpp"

namespace tandrill::rich {

std::expected<std::filesystem::path, std::string> clipboard_root(
    const std::expected<std::filesystem::path, std::string>& app_data_dir) {
  if (!app_data_dir) return std::unexpected("App data directory is unavailable: " + app_data_dir.error());
  return *app_data_dir / "clipboard";
}

}  // namespace tandrill::rich
