/*
 * Picks the folder for the program's data and creates it. An override from the environment wins
 * over the XDG data folder, and creation makes each absent level of the path private to the user.
 */
#include "tandrill/store/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "tandrill/base/app.hpp"
#include "tandrill/base/paths.hpp"

namespace tandrill::data_dir {

std::optional<std::filesystem::path> data_dir_from_named(const std::optional<std::string>& override_value,
                                                         const std::optional<std::filesystem::path>& base,
                                                         std::string_view folder_name) {
  // An override set to the empty string counts as unset, so the base folder is used.
  if (override_value && !override_value->empty()) return std::filesystem::path(*override_value);
  if (base) return *base / folder_name;
  return std::nullopt;
}

std::optional<std::filesystem::path> default_data_dir() {
  std::optional<std::string> override_value;
  if (const char* v = std::getenv(std::string(kOverrideVariable).c_str())) override_value = v;
  return data_dir_from_named(override_value, base::paths::xdg_data_home(), base::kAppId);
}

store::StoreResult<void> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // Walk down from the root so every folder we make gets 0700, not just the last.
  std::filesystem::path prefix;
  for (const auto& component : dir) {
    prefix /= component;
    // The root cannot be created: for /a/b the calls are mkdir("/a"), then mkdir("/a/b").
    if (component == prefix.root_path() || component == prefix.root_directory()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return std::unexpected(store::StoreError::io(std::error_code(err, std::generic_category())));
    // EEXIST also comes back for a plain file, hence the type check. stat follows symlinks, so a
    // link to a folder passes. Existing folders keep their mode.
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
      return std::unexpected(store::StoreError::io(std::error_code(errno, std::generic_category())));
    }
    if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(store::StoreError::io(std::error_code(ENOTDIR, std::generic_category())));
    }
  }
  return {};
}

}  // namespace tandrill::data_dir
