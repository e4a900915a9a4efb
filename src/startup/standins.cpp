// Stand-ins for services whose subsystems have not landed yet. Each goes away
// with the issue that brings the real service.

#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/program.hpp"
#include "commands/screenshot_commands.hpp"
#include "commands/summon.hpp"
#include "file_transfer/drag.hpp"
#include "focused_editor/focused_editor.hpp"
#include "local_items/local_items.hpp"
#include "master/master.hpp"
#include "portal/desktop_entry.hpp"
#include "rich/rich.hpp"
#include "screenshot/capture_session.hpp"
#include "shortcuts/shortcuts.hpp"
#include "staging/staging.hpp"
#include "startup/services.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/copy_detection/services/native_format/registry.hpp"
#include "tandrill/clipboard_native/drag_out.hpp"
#include "tandrill/shell/plugins.hpp"
#include "tandrill/store/data_dir.hpp"
#include "tandrill/user_native/token_vault.hpp"

namespace tandrill::startup {

namespace fs = std::filesystem;

namespace {

class ProgramServices final : public Services {
 public:
  Result<void> open_clipboard(shell::App&) override { return {}; }
  void register_drag_session(shell::App& app) override { file_transfer::register_drag_session(app); }
  std::optional<Path> default_data_dir() override { return data_dir::default_data_dir(); }
  Result<void> open_local_items(shell::App&, const Path& dir) override {
    auto items = local_items::LocalItems::open(dir);
    if (!items) return std::unexpected(items.error());
    opened_ = std::move(*items);
    return {};
  }
  bool register_local_items(shell::App& app) override {
    const bool absent = opened_ && !opened_->has_store();
    if (opened_) app.manage(std::move(*opened_));
    opened_.reset();
    return absent;
  }
  void register_focused_editor(shell::App& app) override { focused_editor::register_focused_editor(app); }
  void register_shortcut_session(shell::App& app) override { shortcuts::register_shortcut_session(app); }
  void register_capture_session(shell::App& app) override { screenshot::register_capture_session(app); }

  Result<Path> cache_dir(shell::App& app) override { return file_transfer::cache_dir(app); }
  Result<void> prune_stale_drag_out(const Path& cache) override {
    clipboard_native::drag_out::prune_stale(cache);
    return {};
  }
  void remove_all_drag_out(const Path& cache) override { clipboard_native::drag_out::remove_all(cache); }

  Result<Path> clipboard_root(shell::App& app) override { return rich::clipboard_root(app.app_data_dir()); }
  Result<std::any> registry_from_env() override {
    namespace native_format = copy_detection::services::native_format;
    auto registry = native_format::registry::registry_from_env();
    if (!registry) return std::unexpected(registry.error());
    // std::any holds copyable values only; the handlers are owned once.
    return std::any(std::make_shared<const native_format::contract::Registry>(std::move(*registry)));
  }
  // The root is the application data folder's "clipboard".
  Path staging_dir(const Path& root) override { return staging::staging_dir(root.parent_path()); }
  Result<void> ensure_staging(const Path& staging) override { return staging::ensure(staging); }
  Result<void> prune_staging(const Path& staging, std::chrono::seconds max_age) override {
    auto removed = staging::prune(staging, max_age, std::chrono::system_clock::now());
    if (!removed) return std::unexpected(removed.error());
    return {};
  }
  Result<void> start_clipboard_monitor(shell::App& app, std::any registry) override {
    return start_monitor_thread(app, std::move(registry));
  }

  Result<void> init_system_tray(shell::App& app) override;

  Result<Path> program() override { return portal::program(); }
  std::string exec(const Path& program) override { return portal::exec(program); }
  Result<Path> user_desktop_entry() override { return portal::user_desktop_entry(); }

  Result<void> show_main_window(shell::App& app) override { return commands::show_main_window(app); }
  void on_shortcut(shell::App& app) override { commands::on_shortcut(app); }
  // Called on the overlay's Destroyed event, on the main thread.
  void finish_screenshot_capture(shell::App& app, bool keep) override {
    if (keep)
      commands::finish_screenshot_capture(app, true);
    else
      commands::overlay_destroyed(app);
  }

  // The secret store: one vault per operation, made and dropped here.
  Result<std::optional<std::string>> get_secret(const std::string& service, const std::string& account) override {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->get();
  }
  Result<void> set_secret(const std::string& service, const std::string& account,
                          const std::string& secret) override {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->set(secret);
  }
  Result<void> delete_secret(const std::string& service, const std::string& account) override {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->remove();
  }
  Result<void> open_url(const std::string& url) override { return shell::opener::open_url(url); }

 private:
  std::optional<local_items::LocalItems> opened_;
};

Result<void> ProgramServices::init_system_tray(shell::App& app) { return tray::init_system_tray(app, *this); }

}  // namespace

Result<void> start_monitor_thread(shell::App& app, std::any registry) {
  try {
    // Runs for the life of the process; nothing ever asks it to stop.
    std::thread([app, registry = std::move(registry)]() mutable {
      master::run_clipboard_monitor(app, std::move(registry));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Clipboard monitor failed: ") + e.what());
  }
  return {};
}

std::shared_ptr<Services> program_services() { return std::make_shared<ProgramServices>(); }

}  // namespace tandrill::startup
