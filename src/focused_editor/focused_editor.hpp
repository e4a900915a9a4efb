#pragma once

// The focused editor: one window, "focused-editor", in which the text of one
// copy, or a new copy, is edited apart from the history. The native side
// keeps the one session the window works on, opens the window, and loads,
// saves and closes for its page.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "local_items/changes.hpp"
#include "local_items/items_error.hpp"
#include "tandrill/base/guarded.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::focused_editor {

inline constexpr std::string_view kWindowLabel = "focused-editor";
inline constexpr std::string_view kPage = "editor.html";
inline constexpr std::string_view kCreatedEvent = "focused_editor_created";
// The largest text a save may store, in UTF-8 bytes.
inline constexpr std::size_t kMaxTextBytes = 524'288;

struct Create {
  friend bool operator==(const Create&, const Create&) = default;
};
struct Edit {
  std::string item_id;
  friend bool operator==(const Edit&, const Edit&) = default;
};
// What the editor was opened for: a new copy, or the copy with that id.
using Target = std::variant<Create, Edit>;

struct Session {
  Target target;
  std::optional<std::string> base_text;  // set by the first load
  std::optional<std::string> account;    // bound to the store when opened
  bool saving = false;
  bool saved = false;
};

using ItemsError = local_items::ItemsError;

// Managed state: at most one open session for the whole process. The lock
// is held only for a few field reads and writes, never across store work or
// a wait for the main thread.
class FocusedEditor {
 public:
  using Inner = base::Guarded<std::optional<Session>>;

  Inner& inner() const { return *inner_; }
  // Drops the session, if any. Does nothing on a poisoned lock.
  void release() const;

 private:
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

void register_focused_editor(shell::App& app);

// Runs `action(Session&)` (giving std::expected<T, ItemsError>) on the open
// session. No session, or a poisoned lock: 404 "The focused editor is not
// open", and the action does not run.
template <class T, class F>
std::expected<T, ItemsError> with_session(const FocusedEditor& editor, F&& action);
// Runs `action(Session&)` on the open session; nothing without one.
template <class F>
void update(const FocusedEditor& editor, F&& action);

ItemsError not_open();

// Exactly 21 bytes, each an ASCII letter, digit, '-' or '_'.
bool is_item_id(std::string_view id);

// `target`: {"kind": "create", ...anything} or {"kind": "edit", "itemId": s},
// or ["create"] / ["edit", s].
base::json::Result<Target> read_target(const base::json::Node& n);

// The editor window's size in logical pixels, from the primary monitor (none
// when there is none or it could not be read).
struct WindowSize {
  shell::LogicalSize inner;
  shell::LogicalSize min;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize window_size(const std::optional<shell::Monitor>& primary);
shell::WindowSettings window_settings(const std::optional<shell::Monitor>& primary);

// Builds the editor window on the application's primary monitor, with
// on_window_event installed on it.
std::expected<shell::Window, std::string> build_window(const shell::App& app);
std::expected<shell::Window, std::string> build_window(const shell::App& app, shell::WindowSettings settings);
// The editor window's own event handler: its destruction ends the session.
// Nothing is ever prevented.
void on_window_event(const shell::App& app, const shell::WindowEvent& event);

// ---------------------------------------------------------------------------
// Requests of the editor page.

struct Load {
  bool adopt_latest = false;
  friend bool operator==(const Load&, const Load&) = default;
};
struct Save {
  std::string text;
  friend bool operator==(const Save&, const Save&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
using EditorRequest = std::variant<Load, Save, Close>;

// {"method": m, "payload": p} with p an object for load and save, absent or
// null for close; or [m, p].
base::json::Result<EditorRequest> read_request(const base::json::Node& n);

struct Loaded {
  std::string intent;  // "edit" or "create"
  std::string text;
  bool rich_capture = false;
};
struct Saved {
  std::string item_id;
};
struct Closed {};
using EditorReply = std::variant<Loaded, Saved, Closed>;

// {"intent","text","richCapture"}, {"itemId"}, or null.
base::json::Value reply_json(const EditorReply& reply);
std::string write_reply(const EditorReply& reply);

// A text a save may store: not empty, not only White_Space, no U+0000, at
// most 524,288 UTF-8 bytes.
bool is_savable_text(std::string_view utf8);

// ---------------------------------------------------------------------------
// The commands.

// The window operations the commands need, as seams for tests.
struct Bindings {
  std::function<std::expected<std::optional<shell::Monitor>, std::string>(const shell::App&)> primary_monitor;
  // Builds the window from the settings and installs on_window_event on it.
  std::function<std::expected<void, std::string>(const shell::App&, shell::WindowSettings)> create_window;
  // Unminimizes and focuses the editor window when there is one; never waits
  // for the main thread (it is called with the session lock held).
  std::function<void(const shell::App&)> refocus;
  // Destroys the editor window and waits until it is gone.
  std::function<std::expected<void, std::string>(const shell::App&)> destroy_window;
  // To every window.
  local_items::Emitter emit;
  // To the window with that label.
  std::function<std::expected<void, std::string>(const shell::App&, std::string_view label, std::string_view event,
                                                 const base::json::Value& payload)>
      emit_to;
  std::function<std::string()> new_id;
};
Bindings program_bindings();

// Installs open_focused_editor and focused_editor_request. Needs LocalItems
// and FocusedEditor as managed state.
void register_focused_editor_commands(commands::CommandRouter& router, Bindings bindings = program_bindings());

// ---------------------------------------------------------------------------

template <class T, class F>
std::expected<T, ItemsError> with_session(const FocusedEditor& editor, F&& action) {
  auto guard = editor.inner().lock();
  if (!guard || !**guard) return std::unexpected(not_open());
  return std::forward<F>(action)(***guard);
}

template <class F>
void update(const FocusedEditor& editor, F&& action) {
  auto guard = editor.inner().lock();
  if (!guard || !**guard) return;
  std::forward<F>(action)(***guard);
}

}  // namespace tandrill::focused_editor
