#pragma once

// Everything the shell is built from: identity, windows, page policy, the
// access list and the page table. Built once per process and never changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tandrill/shell/acl.hpp"
#include "tandrill/shell/assets.hpp"
#include "tandrill/shell/geometry.hpp"

namespace tandrill::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A window, from the configuration or from explicit settings.
struct WindowSettings {
  std::string label;
  std::string page = "index.html";   // a path in the page table
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalPosition> position;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;         // no taskbar entry
  bool fullscreen = false;
  std::optional<int> fullscreen_monitor;
  bool visible = true;
  bool focus = true;
  bool center = false;
  std::optional<Rgba> background;    // both the window and the view
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct PackageInfo {
  std::string name;
  std::string version;
};

struct Context {
  std::string product_name;
  std::string identifier;            // names the data, cache and log folders
  PackageInfo package;
  std::vector<WindowSettings> windows;   // created at start-up
  std::vector<CspDirective> csp;
  AccessList acl;
  AssetTable assets;
  std::optional<Icon> default_icon;
  // The program's own command names; any other name without the "plugin:"
  // prefix is unknown.
  std::vector<std::string> own_commands;
};

// The Content-Security-Policy header of a page: the directives in order, the
// script hashes appended to script-src.
std::string csp_header(std::span<const CspDirective> directives,
                       std::span<const std::string> script_hashes);

// "major.minor.patch" with optional pre-release and build parts.
bool is_semantic_version(std::string_view text);

}  // namespace tandrill::shell
