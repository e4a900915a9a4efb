#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tandrill::clipboard_native::detail {

// Creates the folder and every missing parent with mode 0700: whatever the
// program keeps of a copy is readable by its user alone.
inline std::error_code create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto err = create_private_dirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  if (!std::filesystem::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace tandrill::clipboard_native::detail
