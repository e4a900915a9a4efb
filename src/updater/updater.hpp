#pragma once

// The package kind the packaging step wrote into this file, and the two
// quick commands of the update flow.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/shell/app.hpp"

namespace tandrill::updater {

enum class BundleKind { Unknown, AppImage, Deb, Rpm };

BundleKind bundle_kind();
// The application-image kind and APPIMAGE set (the empty value counts).
bool is_appimage();
// The same rule over given inputs.
bool is_appimage(BundleKind kind, bool appimage_set);

// Computed once, so every call of a run answers the same.
bool is_auto_update_supported();

// Replaces the process with a fresh start of the program (same pid, argv and
// environment). Gives only when the target is not usable; the program then
// keeps running.
std::optional<std::string> restart_app(shell::App& app, std::function<void()> before_exec);

// The restart target: $APPIMAGE when is_appimage, else /proc/self/exe; an
// error when it is not an executable regular file.
std::expected<std::string, std::string> restart_target();

}  // namespace tandrill::updater
