#pragma once

// The report of the desktop permissions the program holds, for the settings
// and onboarding pages (get_system_access), and the request for one of them
// (request_setup_access).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/router.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/clipboard_native/linux_session.hpp"

namespace tandrill::commands {

inline constexpr std::string_view kNotApplicable = "not-applicable";
inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kNeedsConsent = "needs-consent";

struct SystemAccess {
  std::string_view login_item = kNotApplicable;
  std::string_view paste_access = kNotApplicable;
  std::string_view screen_recording_access = kNotApplicable;
  // The keys the desktop gave the portal shortcut.
  std::optional<std::string> assigned_shortcut;
};

// {"loginItem":…,"pasteAccess":…,"screenRecordingAccess":…,"assignedShortcut":…},
// in that order.
base::json::Value to_json(const SystemAccess& access);

enum class SetupPermission { AutoPaste };
// "autoPaste", or {"autoPaste": null}.
base::json::Result<SetupPermission> read_setup_permission(const base::json::Node& n);

// What the two commands reach outside themselves.
struct SystemAccessBindings {
  std::function<clipboard_native::linux_session::Environment()> environment;
  // Whether a paste permission is remembered; never fails.
  std::function<bool()> paste_allowed;
  // Asks the desktop for the paste permission.
  std::function<std::expected<void, std::string>()> ask_paste;
  std::function<std::optional<std::string>()> assigned_shortcut;
};

// The process environment, afresh at each call; the program's paste
// permission; the portal shortcut's assigned keys.
SystemAccessBindings program_system_access_bindings();

// On Wayland the paste permission decides pasteAccess; elsewhere it is not
// asked and the paste is "not-applicable".
SystemAccess get_system_access(const SystemAccessBindings& bindings);

// Both commands; their bodies run on the blocking pool, since a portal
// request waits for the desktop (and the user) for minutes.
void register_system_access_commands(CommandRouter& router, SystemAccessBindings bindings);

}  // namespace tandrill::commands
