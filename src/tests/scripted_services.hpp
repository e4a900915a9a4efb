#pragma once

// Test helpers: environment variables, temporary folders, and services that
// record each call by its step name.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "env_var.hpp"
#include "temp_dir.hpp"
#include "portal/desktop_entry.hpp"
#include "startup/services.hpp"

namespace tandrill::testing {

namespace fs = std::filesystem;

// Records each call by its step name; `fail` makes a step fail with a text.
class ScriptedServices final : public startup::Services {
 public:
  std::map<std::string, std::string> fail;
  bool store_absent = false;
  bool tray_throws = false;
  fs::path root;
  std::promise<std::string> opened;
  std::promise<void> shown;
  std::promise<void> shortcut;

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  startup::Result<void> step(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
    }
    if (auto it = fail.find(name); it != fail.end()) return std::unexpected(it->second);
    return {};
  }
  template <class T>
  startup::Result<T> step(const std::string& name, T value) {
    if (auto r = step(name); !r) return std::unexpected(r.error());
    return value;
  }

  startup::Result<void> open_clipboard(shell::App&) override { return step("clipboard"); }
  void register_drag_session(shell::App&) override { (void)step("DragSession"); }
  std::optional<fs::path> default_data_dir() override {
    if (!step("data_dir")) return std::nullopt;
    return root / "store";
  }
  startup::Result<void> open_local_items(shell::App&, const fs::path&) override { return step("open_local_items"); }
  bool register_local_items(shell::App&) override {
    (void)step("LocalItems");
    return store_absent;
  }
  void register_focused_editor(shell::App&) override { (void)step("FocusedEditor"); }
  void register_shortcut_session(shell::App&) override { (void)step("ShortcutSession"); }
  void register_capture_session(shell::App&) override { (void)step("CaptureSession"); }
  startup::Result<fs::path> cache_dir(shell::App&) override { return step("cache_dir", root / "cache"); }
  startup::Result<void> prune_stale_drag_out(const fs::path&) override { return step("prune_drag_out"); }
  void remove_all_drag_out(const fs::path& cache) override {
    (void)step("remove_all_drag_out");
    fs::remove_all(cache / "drag-out");
  }
  startup::Result<fs::path> clipboard_root(shell::App& app) override {
    return step("clipboard_root", *app.app_data_dir() / "clipboard");
  }
  startup::Result<std::any> registry_from_env() override { return step("registry", std::any(7)); }
  fs::path staging_dir(const fs::path& r) override {
    (void)step("staging_dir");
    return r / "staging";
  }
  startup::Result<void> ensure_staging(const fs::path& s) override {
    auto r = step("ensure_staging");
    if (r) fs::create_directory(s);
    return r;
  }
  startup::Result<void> prune_staging(const fs::path&, std::chrono::seconds age) override {
    EXPECT_EQ(age.count(), 86'400);
    return step("prune_staging");
  }
  startup::Result<void> start_clipboard_monitor(shell::App&, std::any registry) override {
    EXPECT_EQ(std::any_cast<int>(registry), 7);
    return step("monitor");
  }
  startup::Result<void> init_system_tray(shell::App&) override {
    auto r = step("tray");
    if (tray_throws) throw std::runtime_error("boom");
    return r;
  }
  startup::Result<fs::path> program() override { return step("program", fs::path("/opt/apps/Tandrill.AppImage")); }
  std::string exec(const fs::path& p) override {
    (void)step("exec");
    return tandrill::portal::exec(p);
  }
  startup::Result<fs::path> user_desktop_entry() override { return step("desktop_entry", root / "entry.desktop"); }
  startup::Result<void> show_main_window(shell::App&) override {
    auto r = step("show_main_window");
    shown.set_value();
    return r;
  }
  void on_shortcut(shell::App&) override {
    (void)step("on_shortcut");
    shortcut.set_value();
  }
  void finish_screenshot_capture(shell::App&, bool keep) override {
    (void)step(keep ? "finish_screenshot(true)" : "finish_screenshot(false)");
  }
  // The secret slots keep what they are given in `secrets`, by
  // "service/account". A read is recorded as "get_secret:service/account",
  // a write as "set_secret:service/account" (the secret itself is not
  // recorded), a delete as "secret:account".
  std::map<std::string, std::string> secrets;

  startup::Result<std::optional<std::string>> get_secret(const std::string& service,
                                                         const std::string& account) override {
    const std::string key = service + "/" + account;
    if (auto r = step("get_secret:" + key); !r) return std::unexpected(r.error());
    std::lock_guard lock(mutex_);
    if (auto it = secrets.find(key); it != secrets.end()) return it->second;
    return std::nullopt;
  }
  startup::Result<void> set_secret(const std::string& service, const std::string& account,
                                   const std::string& secret) override {
    const std::string key = service + "/" + account;
    if (auto r = step("set_secret:" + key); !r) return r;
    std::lock_guard lock(mutex_);
    secrets[key] = secret;
    return {};
  }
  startup::Result<void> delete_secret(const std::string& service, const std::string& account) override {
    if (auto r = step("secret:" + account); !r) return r;
    std::lock_guard lock(mutex_);
    secrets.erase(service + "/" + account);
    return {};
  }
  startup::Result<void> open_url(const std::string& url) override {
    auto r = step("open_url");
    opened.set_value(url);
    return r;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tandrill::testing
