#pragma once
// The application a copy came from: the clipboard owner's window class, the
// name of its desktop entry and its icon.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::source_app {

std::optional<clipboard::model::SourceApp> clipboard_owner(const EnvView& env = EnvView::process());

// `icon` is PNG bytes; an icon outside the rules is left out.
std::optional<clipboard::model::SourceApp> normalize(std::string_view id, std::string_view name,
                                                     const std::optional<std::string>& icon);

namespace linux {

// The `applications` folders to search, data home first.
std::vector<std::filesystem::path> desktop_folders(const EnvView& env);
std::optional<std::string> locale(const EnvView& env);

// Cached per class name for the life of the process, misses included.
std::optional<std::string> app_name(std::string_view id, const EnvView& env);

std::optional<std::string> find_name(const std::vector<std::filesystem::path>& folders, std::string_view id,
                                     const std::optional<std::string>& locale);
std::optional<std::string> entry_name(std::string_view content, const std::optional<std::string>& locale);

}  // namespace linux

}  // namespace tandrill::clipboard_native::source_app
