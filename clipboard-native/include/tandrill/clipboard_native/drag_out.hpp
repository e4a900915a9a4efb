#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tandrill::clipboard_native::drag_out {

// The canonical path of a regular file inside `root`, links resolved on
// both sides, or "File is not available".
std::expected<std::filesystem::path, std::string> contained_file(const std::filesystem::path& root,
                                                                 const std::filesystem::path& path);

}  // namespace tandrill::clipboard_native::drag_out
