/*
 * Forwards each start-up call to one of two implementations. The four folder calls go to the
 * object from startup::program_services(), the monitor call goes to either one by a flag fixed at
 * construction, and the rest go to a ScriptedServices that the test also holds. Results and errors
 * pass back unchanged. Because that object is shared, a test can prepare it before start-up and
 * read its recorded calls afterwards.
 */
#pragma once

// Start-up with the program's own clipboard steps (the clipboard root, the
// staging folder, its clean-up and, when asked, the monitor thread) and the
// scripted services everywhere else.

#include <memory>

#include "tests/scripted_services.hpp"

namespace tandrill::testing {

class ProgramClipboardSteps final : public startup::Services {
 public:
  // Without the second argument the monitor call stays scripted, so a test must ask for the
  // program's own monitor explicitly.
  explicit ProgramClipboardSteps(std::shared_ptr<ScriptedServices> scripted, bool real_monitor = false)
      : s_(std::move(scripted)), real_monitor_(real_monitor) {}

  // These four calls bypass s_, so a test that reads the scripted call list must not expect an
  // entry for them.
  startup::Result<fs::path> clipboard_root(shell::App& app) override { return program_->clipboard_root(app); }
  fs::path staging_dir(const fs::path& root) override { return program_->staging_dir(root); }
  startup::Result<void> ensure_staging(const fs::path& s) override { return program_->ensure_staging(s); }
  // The age limit comes from the caller and is passed on untouched, so tests measure the limit
  // that start-up itself chooses.
  startup::Result<void> prune_staging(const fs::path& s, std::chrono::seconds age) override {
    return program_->prune_staging(s, age);
  }
  startup::Result<void> start_clipboard_monitor(shell::App& app, std::any registry) override {
    // The registry is moved into exactly one of the two calls, because the return here ends the
    // method before the second move.
    if (real_monitor_) return program_->start_clipboard_monitor(app, std::move(registry));
    return s_->start_clipboard_monitor(app, std::move(registry));
  }

  startup::Result<void> open_clipboard(shell::App& a) override { return s_->open_clipboard(a); }
  void register_drag_session(shell::App& a) override { s_->register_drag_session(a); }
  std::optional<fs::path> default_data_dir() override { return s_->default_data_dir(); }
  startup::Result<void> open_local_items(shell::App& a, const fs::path& d) override {
    return s_->open_local_items(a, d);
  }
  bool register_local_items(shell::App& a) override { return s_->register_local_items(a); }
  void register_focused_editor(shell::App& a) override { s_->register_focused_editor(a); }
  void register_shortcut_session(shell::App& a) override { s_->register_shortcut_session(a); }
  void register_capture_session(shell::App& a) override { s_->register_capture_session(a); }
  startup::Result<fs::path> cache_dir(shell::App& a) override { return s_->cache_dir(a); }
  startup::Result<void> prune_stale_drag_out(const fs::path& c) override { return s_->prune_stale_drag_out(c); }
  void remove_all_drag_out(const fs::path& c) override { s_->remove_all_drag_out(c); }
  startup::Result<std::any> registry_from_env() override { return s_->registry_from_env(); }
  startup::Result<void> init_system_tray(shell::App& a) override { return s_->init_system_tray(a); }
  startup::Result<fs::path> program() override { return s_->program(); }
  std::string exec(const fs::path& p) override { return s_->exec(p); }
  startup::Result<fs::path> user_desktop_entry() override { return s_->user_desktop_entry(); }
  startup::Result<void> show_main_window(shell::App& a) override { return s_->show_main_window(a); }
  void on_shortcut(shell::App& a) override { s_->on_shortcut(a); }
  void finish_screenshot_capture(shell::App& a, bool keep) override { s_->finish_screenshot_capture(a, keep); }
  startup::Result<std::optional<std::string>> get_secret(const std::string& service,
                                                         const std::string& account) override {
    return s_->get_secret(service, account);
  }
  startup::Result<void> set_secret(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    return s_->set_secret(service, account, secret);
  }
  startup::Result<void> delete_secret(const std::string& service, const std::string& account) override {
    return s_->delete_secret(service, account);
  }
  startup::Result<void> open_url(const std::string& url) override { return s_->open_url(url); }

 private:
  // Must not be null: the forwarders use it without a check. The object lives as long as either
  // the test or this class holds it.
  std::shared_ptr<ScriptedServices> s_;
  // Fetched once per object, so the folder steps of one start-up run share the same instance.
  std::shared_ptr<startup::Services> program_ = startup::program_services();
  bool real_monitor_;
};

}  // namespace tandrill::testing
