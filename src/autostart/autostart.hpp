#pragma once

// Launch at login: the XDG autostart entry in $HOME/.config/autostart.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/shell/app.hpp"

namespace tandrill::autostart {

// The one check for text going into a desktop entry's Exec line: a control
// character would end the line and let the path add keys of its own.
bool has_control_character(std::string_view text);

// The entry's text: eight lines, no newline after the last.
std::string entry_text(std::string_view app_name, std::string_view exec);

class Manager {
 public:
  using HomeSource = std::function<std::optional<std::filesystem::path>()>;
  // `exec` is the program path already quoted for a desktop entry.
  static std::expected<Manager, std::string> create(std::string app_name, std::string exec,
                                                    HomeSource home = {});

  std::expected<std::filesystem::path, std::string> entry_path() const;
  std::expected<bool, std::string> is_enabled() const;
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  const std::string& exec() const { return exec_; }

 private:
  std::string name_;
  std::string exec_;
  HomeSource home_;
};

// The set_auto_start command's body.
std::expected<void, std::string> set_auto_start(shell::App& app, bool value);

}  // namespace tandrill::autostart
