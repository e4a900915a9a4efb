#pragma once

// The id that names this installation in every revision it issues.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tandrill/base/ids.hpp"
#include "tandrill/store/error.hpp"

namespace tandrill::device_id {

inline constexpr std::string_view kFileName = "device-id";

using Generator = std::function<std::string()>;
using Publisher = std::function<store::StoreResult<void>(const std::filesystem::path& temp,
                                                          const std::filesystem::path& final_path)>;

// Makes `final_path` a hard link to `temp`; fails when it already exists.
store::StoreResult<void> publish(const std::filesystem::path& temp, const std::filesystem::path& final_path);

// The id read from the file, trimmed of Unicode white space. Nothing left, or
// a line break inside, is an Io "invalid data" error.
store::StoreResult<std::string> nonempty(std::string_view text);

// Reads `device-id` in `dir`, or creates it. Several processes racing on an
// empty folder all end with the id of the one whose link won.
// The generator and the publisher are parameters so that tests can stage a
// lost race or a failing link; empty functions mean the defaults.
store::StoreResult<std::string> load_or_create(const std::filesystem::path& dir,
                                               const Generator& generator = base::ids::new_id,
                                               const Publisher& publisher = publish);

}  // namespace tandrill::device_id
