#pragma once

// Where the history lives.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/error.hpp"

namespace tandrill::data_dir {

inline constexpr std::string_view kOverrideVariable = "TANDRILL_DATA_DIR";

// The override when set and not empty (unchanged: not trimmed, not made
// absolute), else the base data folder joined with `folder_name`, else none.
std::optional<std::filesystem::path> data_dir_from_named(const std::optional<std::string>& override_value,
                                                         const std::optional<std::filesystem::path>& base,
                                                         std::string_view folder_name);

// data_dir_from_named over TANDRILL_DATA_DIR, the XDG data home and the
// application identifier.
std::optional<std::filesystem::path> default_data_dir();

// Creates the folder and every missing ancestor with mode 0700 (under the
// umask). An existing folder is accepted and keeps its mode; an existing
// non-folder is an error.
store::StoreResult<void> create_private_dir(const std::filesystem::path& dir);

}  // namespace tandrill::data_dir
