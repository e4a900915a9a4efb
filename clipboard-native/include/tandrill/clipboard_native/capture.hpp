#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/clipboard_native/files.hpp"

namespace tandrill::clipboard_native {

// The clipboard's file list staged under the clipboard root; none when the
// clipboard offers no usable list or is concealed.
std::expected<std::optional<files::StageOutcome>, std::string> capture_clipboard_files(
    const std::filesystem::path& clipboard_root, const EnvView& env = EnvView::process());

}  // namespace tandrill::clipboard_native
