#pragma once
// The clipboard root: the private folder of captured images and files.

#include <expected>
#include <filesystem>
#include <string>

namespace tandrill::rich {

// The application data folder joined with "clipboard", from what the shell's
// path resolver answered. Nothing is created.
std::expected<std::filesystem::path, std::string> clipboard_root(
    const std::expected<std::filesystem::path, std::string>& app_data_dir);

}  // namespace tandrill::rich
