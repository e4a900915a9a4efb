#pragma once

// The shell's plugins: single instance, logging, dialogs, file system, opener,
// operating-system information, global hot keys and the tray. Each is a shell::Plugin for the
// builder; the pure rules behind them are exposed for tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/shell/app.hpp"

namespace tandrill::shell {

namespace fs_scope {

struct Roots {
  std::filesystem::path app_data;   // $APPDATA
  std::filesystem::path app_cache;  // $APPCACHE
};

enum class Follow { FinalLink, NotFinalLink };

// Absolute, no NUL, no ".." component; normalised lexically, then its longest
// existing prefix canonicalised (with or without the final link) and the rest
// appended. None when the path is not acceptable.
std::optional<std::filesystem::path> resolve(std::string_view path, Follow follow);

// Whether `path` is admitted by the allow entries of `scopes` ({"path": ...}
// values; "$APPDATA" and "$APPCACHE" expanded) and by none of their denies.
bool allowed(std::span<const Scope> scopes, std::string_view path, const Roots& roots,
             Follow follow = Follow::FinalLink);

}  // namespace fs_scope

namespace fs_plugin {
// plugin:fs|*: exists, mkdir, remove, rename, copy_file, read_file,
// write_file, open, write. Folders are created 0700 and files 0600 unless a
// mode is given.
Plugin plugin();
}  // namespace fs_plugin

namespace opener {

// Whether `url` matches one of the URL patterns ("https://**",
// "http://localhost:3002/**", "mailto:*") of the scopes.
bool url_allowed(std::span<const Scope> scopes, std::string_view url);
// One pattern against one URL: parsed with GLib's strict parser, never by
// text prefix.
bool url_matches(std::string_view pattern, std::string_view url);

// Opens a URL in its default handler, without scope: for the program's own links.
std::expected<void, std::string> open_url(const std::string& url);

// plugin:opener|open_url
Plugin plugin();

}  // namespace opener

namespace os_plugin {
// plugin:os|platform
Plugin plugin();
}  // namespace os_plugin

namespace log_plugin {
// Logging at Info and above to standard output and to the rotating file in the
// app log folder, from the moment the application is built.
Plugin plugin();
}  // namespace log_plugin

namespace single_instance {

// Runs on the main thread of the running instance for each later launch.
using Callback = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

// The bus name is "<identifier>.SingleInstance". Before the application is
// built: when another instance owns the name, forwards argv and cwd to it and
// gives true (the caller then exits 0). Otherwise owns the name and gives
// false. Without a usable session bus it logs why and gives false.
bool claim_or_forward(const std::string& identifier, const std::vector<std::string>& argv);

// Serves ExecuteCallback for the claimed name.
Plugin plugin(Callback callback);

// Releases the bus name synchronously (before a restart replaces the process).
void release();

}  // namespace single_instance

namespace dialog {

enum class Kind { Info, Warning, Error };

struct Message {
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // none: a single button
  bool default_ok = true;                   // the button that Enter picks
};

enum class Answer { Confirm, Other };

struct SaveFilter {
  std::string name;
  std::vector<std::string> patterns;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The answer arrives on a blocking-pool thread.
  virtual void show(const Message& message, std::function<void(Answer)> done) = 0;
  // From a thread other than the main thread; an error on the main thread.
  std::expected<Answer, std::string> show_blocking(const Message& message);
  // The chosen path, or none when cancelled.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_blocking(
      std::string title, std::vector<SaveFilter> filters) = 0;
  virtual bool on_main_thread() const = 0;
};

// GTK dialogs on the application's main thread.
std::shared_ptr<DialogProvider> gtk_provider(App app);

// Answers from a list, in order; past its end every answer is Other. Records
// each message shown.
// Save dialogs answer from their own list the same way, past its end with a
// cancel, and each request is recorded.
class ScriptedProvider final : public DialogProvider {
 public:
  explicit ScriptedProvider(std::vector<Answer> answers, std::vector<std::optional<std::filesystem::path>> saves = {})
      : answers_(std::move(answers)), saves_(std::move(saves)) {}
  void show(const Message& message, std::function<void(Answer)> done) override;
  std::expected<std::optional<std::filesystem::path>, std::string> save_blocking(
      std::string title, std::vector<SaveFilter> filters) override;
  bool on_main_thread() const override { return false; }
  std::vector<Message> shown() const;

  struct SaveRequest {
    std::string title;
    std::vector<SaveFilter> filters;
  };
  std::vector<SaveRequest> save_requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<Message> shown_;
  std::vector<std::optional<std::filesystem::path>> saves_;
  std::size_t next_save_ = 0;
  std::vector<SaveRequest> save_requests_;
};

// A test's answers: for message dialogs "confirm" or "other", for save
// dialogs "save PATH" or "cancel"; one per line, each kind in its order.
struct Script {
  std::vector<Answer> answers;
  std::vector<std::optional<std::filesystem::path>> saves;
};
std::expected<Script, std::string> read_script(const std::filesystem::path& file);

Plugin plugin();

}  // namespace dialog

namespace global_shortcut {

// System-wide hot keys on X11: key combinations and their callbacks. It
// knows nothing of shortcut texts; callers turn theirs into combinations.
enum Modifier : std::uint32_t {
  kControl = 1u << 0,
  kShift = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct KeyCombination {
  std::uint32_t modifiers = 0;  // Modifier bits
  std::uint32_t keysym = 0;     // the X keysym of the key (lower-case letters)
  friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// "Control+Shift+v": the modifiers in the order above, then the keysym's name.
std::string to_string(const KeyCombination& combination);

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  ShortcutState state = ShortcutState::Pressed;
};
using Callback = std::function<void(App&, const KeyCombination&, const ShortcutEvent&)>;

// The plugin's managed state, installed by the plugin's init. Every call may
// come from any thread but the main one: the grabs are made there and the
// call waits for the outcome.
class GlobalShortcuts {
 public:
  struct Impl;
  explicit GlobalShortcuts(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  bool is_registered(const KeyCombination& combination) const;
  std::expected<void, std::string> unregister(const KeyCombination& combination) const;
  // Grabs the combination and keeps `callback` for its presses and releases.
  std::expected<void, std::string> on_shortcut(const KeyCombination& combination, Callback callback) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Registered under the name "global-shortcut"; it answers no page command.
Plugin plugin();

}  // namespace global_shortcut

}  // namespace tandrill::shell

namespace tandrill::shell::tray {

struct MenuEntry {
  std::string id;
  std::string label;
};

// The indicator libraries, tried in order.
std::vector<std::string> default_libraries();

// A tray icon with id `tray_id` (the indicator's own id is the application
// identifier) showing `icon`, with a menu of `entries`; `on_menu` gets the
// entry id on the main thread. Errors: "menu" or "icon" failures as
// {part, text}. Main thread.
struct Failure {
  std::string part;
  std::string text;
};
std::expected<void, Failure> create(App app, const std::string& tray_id, const Icon& icon,
                                    const std::vector<MenuEntry>& entries,
                                    std::function<void(App&, const std::string&)> on_menu,
                                    const std::vector<std::string>& libraries = default_libraries());

}  // namespace tandrill::shell::tray
