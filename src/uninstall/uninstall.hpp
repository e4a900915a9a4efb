#pragma once

// Erase everything the program keeps on this computer, then remove it.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "startup/services.hpp"
#include "tandrill/shell/plugins.hpp"

namespace tandrill::uninstall {

namespace fs = std::filesystem;

// Nothing when the removal succeeded or the path did not exist.
std::expected<void, std::string> removed(const fs::path& path, std::error_code outcome);

// Whether `name`, directly inside the store's folder, is one the store makes.
bool is_store_entry(std::string_view name);

// What erasing the store's folder does.
struct DataFolderPlan {
  enum class Action { RemoveFolder, RemoveStoreEntries, Refuse } action;
  std::vector<fs::path> entries;  // RemoveStoreEntries: the store's own entries
};
// `overridden`: the folder comes from TANDRILL_DATA_DIR. Refuses "/", the home
// folder and its ancestors whatever the source.
DataFolderPlan plan_data_folder(const fs::path& folder, bool overridden, const std::optional<fs::path>& home);

// "/", the home folder or an ancestor of it, compared canonically.
bool is_protected(const fs::path& folder, const std::optional<fs::path>& home);

struct Deps {
  std::shared_ptr<startup::Services> services;
  std::shared_ptr<shell::dialog::DialogProvider> dialogs;
  bool appimage = false;  // updater::is_appimage()
  std::optional<fs::path> home;
  // Removes a tree; a missing path is not an error.
  std::function<std::error_code(const fs::path&)> remove_tree;
  // Asks for the exit with code 0; by default at once.
  std::function<void(shell::App&)> request_exit;
};
Deps program_deps(std::shared_ptr<startup::Services> services, std::shared_ptr<shell::dialog::DialogProvider> dialogs);

// The folders an uninstall erased; the web view's helpers may write into them
// while they shut down, so the program erases them again once those are gone.
std::vector<fs::path> erased_folders();
void erase_again(const std::optional<fs::path>& home);

// Nothing when cancelled or done (the exit is then requested), else the first error.
std::expected<void, std::string> uninstall_app(shell::App& app, const Deps& deps);

}  // namespace tandrill::uninstall
