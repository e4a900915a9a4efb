#pragma once

// The user's home and XDG base data folders. Both the store and the webview
// shell resolve folders from them, so they must agree on the rules.

#include <filesystem>
#include <optional>

namespace tandrill::base::paths {

// HOME when it is set and not empty, else the passwd entry of the real user
// id; none when neither gives a folder.
std::optional<std::filesystem::path> home_dir();

// XDG_DATA_HOME when it holds an absolute path, else home/.local/share; none
// without a home folder.
std::optional<std::filesystem::path> xdg_data_home();

}  // namespace tandrill::base::paths
