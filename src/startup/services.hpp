#pragma once

// The services of later subsystems that start-up, the run events, the tray,
// second launches and uninstall reach. One interface, so that tests script
// every step and each subsystem swaps its stand-in for the real service.

#include <any>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tandrill/shell/app.hpp"

namespace tandrill::startup {

using Path = std::filesystem::path;
template <class T>
using Result = std::expected<T, std::string>;

class Services {
 public:
  virtual ~Services() = default;

  // The system clipboard handle that init_state keeps in the inner state.
  virtual Result<void> open_clipboard(shell::App& app) = 0;
  virtual void register_drag_session(shell::App& app) = 0;
  virtual std::optional<Path> default_data_dir() = 0;
  // Opens and registers the item store; true when the history was written by
  // a newer version (the store-absent form).
  virtual Result<void> open_local_items(shell::App& app, const Path& dir) = 0;
  virtual bool register_local_items(shell::App& app) = 0;
  virtual void register_focused_editor(shell::App& app) = 0;
  virtual void register_shortcut_session(shell::App& app) = 0;
  virtual void register_capture_session(shell::App& app) = 0;

  virtual Result<Path> cache_dir(shell::App& app) = 0;
  virtual Result<void> prune_stale_drag_out(const Path& cache) = 0;
  virtual void remove_all_drag_out(const Path& cache) = 0;

  virtual Result<Path> clipboard_root(shell::App& app) = 0;
  // The native-format registry, moved into the monitor thread.
  virtual Result<std::any> registry_from_env() = 0;
  virtual Path staging_dir(const Path& clipboard_root) = 0;
  virtual Result<void> ensure_staging(const Path& staging) = 0;
  virtual Result<void> prune_staging(const Path& staging, std::chrono::seconds max_age) = 0;
  virtual Result<void> start_clipboard_monitor(shell::App& app, std::any registry) = 0;

  // May throw; start-up guards it.
  virtual Result<void> init_system_tray(shell::App& app) = 0;

  virtual Result<Path> program() = 0;
  virtual std::string exec(const Path& program) = 0;
  virtual Result<Path> user_desktop_entry() = 0;

  virtual Result<void> show_main_window(shell::App& app) = 0;
  // Starts its own thread and returns.
  virtual void on_shortcut(shell::App& app) = 0;
  virtual void finish_screenshot_capture(shell::App& app, bool keep) = 0;

  // The secret store, one entry per service and account. get_secret gives
  // none when there is no entry; set_secret replaces an earlier secret;
  // delete_secret counts a missing entry as deleted.
  virtual Result<std::optional<std::string>> get_secret(const std::string& service, const std::string& account) = 0;
  virtual Result<void> set_secret(const std::string& service, const std::string& account,
                                  const std::string& secret) = 0;
  virtual Result<void> delete_secret(const std::string& service, const std::string& account) = 0;

  // The native opener, without scope: for the program's own links.
  virtual Result<void> open_url(const std::string& url) = 0;
};

// The services as they stand today: the real ones where their subsystem has
// landed, the stand-ins (standins.cpp) elsewhere.
std::shared_ptr<Services> program_services();

// Starts the clipboard monitor's thread for the life of the process.
Result<void> start_monitor_thread(shell::App& app, std::any registry);

}  // namespace tandrill::startup
