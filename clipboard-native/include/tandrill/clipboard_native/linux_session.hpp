#pragma once
// Which kind of graphical session the process runs in, and how far copying,
// capturing, automatic paste and a global shortcut work there. The report is
// what the front end shows the user, so every feature that does not fully
// work carries its reason and what to do by hand instead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::linux_session {

// The session's variables, read once. Each one is trimmed; a value that is
// empty after trimming, or not UTF-8, counts as unset.
struct Environment {
  std::vector<std::string> desktops{};         // XDG_CURRENT_DESKTOP split at ":", case kept
  std::optional<std::string> session_type{};   // XDG_SESSION_TYPE, lower-cased
  std::optional<std::string> desktop_session{};  // DESKTOP_SESSION, lower-cased
  bool wayland_display = false;                // WAYLAND_DISPLAY set
  bool display = false;                        // DISPLAY set

  static Environment from_process();
  static Environment from(const EnvView& env);

  // Wayland when WAYLAND_DISPLAY is set or the session type says so. Unlike
  // the clipboard primitives' test, this one also trusts XDG_SESSION_TYPE.
  bool is_wayland() const;

  friend bool operator==(const Environment&, const Environment&) = default;
};

enum class Session { Wayland, X11, None };
enum class Compositor { Gnome, Kde, Other, Unknown };
enum class Status { Available, Limited, Unverified, Unavailable };

std::string_view to_string(Session session);
std::string_view to_string(Compositor compositor);
std::string_view to_string(Status status);

struct Feature {
  Status status = Status::Available;
  std::optional<std::string> reason;
  std::vector<std::string> missing;
  std::optional<std::string> remedy;
  std::optional<std::string> fallback;

  // Reason, remedy and fallback, those present, joined with one space.
  std::string explanation() const;
  base::json::Value to_json() const;

  friend bool operator==(const Feature&, const Feature&) = default;
};

struct Portals {
  std::optional<std::uint32_t> global_shortcuts;
  std::optional<std::uint32_t> remote_desktop;
  friend bool operator==(const Portals&, const Portals&) = default;
};

struct Support {
  Session session = Session::None;
  Compositor compositor = Compositor::Unknown;
  std::vector<std::string> desktop;
  bool xwayland = false;
  std::map<std::string, bool> tools;  // ascending key order
  std::optional<Portals> portals;     // only on Wayland, when a version was found
  Feature copy;
  Feature capture;
  Feature paste;
  Feature global_shortcut;

  // Compact object: session, compositor, desktop, xwayland, tools, portals
  // (left out when absent), copy, capture, paste, globalShortcut.
  base::json::Value to_json() const;
};

// The tools looked for on PATH, in the order they are probed.
inline constexpr std::string_view kTools[] = {"wl-copy", "wl-paste", "xclip", "xdotool", "wtype", "ydotool"};

inline constexpr std::string_view kGlobalShortcutsPortal = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr std::string_view kRemoteDesktopPortal = "org.freedesktop.portal.RemoteDesktop";
inline constexpr std::chrono::milliseconds kPortalTimeout{2000};

Compositor compositor(const Environment& env);

// Some directory of the view's PATH holds `tool` as (links followed) a
// regular file with an execute bit. No PATH finds nothing.
bool on_path(std::string_view tool, const EnvView& env);

// The session bus of the view: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR when it exists. None when neither gives one; the
// probe never starts a bus of its own.
std::optional<std::string> session_bus_address(const EnvView& env);

// The "version" property of a portal interface on the desktop portal object,
// read over a private connection to `bus_address`. Connecting and the call
// share one deadline of `timeout`; a portal that is missing, refuses, answers
// with anything but a uint32, or does not answer in time gives none.
std::optional<std::uint32_t> portal_version(const std::string& bus_address, std::string_view interface,
                                            std::chrono::milliseconds timeout = kPortalTimeout);

// What the report asks of the desktop beyond the environment. Tests replace
// these to give a row its portals or its watcher.
struct Probes {
  // A portal interface's version; asked only on a Wayland session.
  std::function<std::optional<std::uint32_t>(const EnvView&, std::string_view interface)> portal_version;
  // Whether a data-control watcher of the regular clipboard can be made
  // (it is dropped at once); asked only when WAYLAND_DISPLAY is not empty.
  std::function<bool(const EnvView&)> data_control_watcher;

  // The session bus and the Wayland watcher of the view.
  static Probes desktop();
};

// The report for an environment. Never fails; it waits while the probes run.
Support detect(const EnvView& env, const Probes& probes = Probes::desktop());
// The report for the running process (up to about 4 s on Wayland).
Support detect_current();

}  // namespace tandrill::clipboard_native::linux_session
