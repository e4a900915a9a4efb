#pragma once

// The application shell: one GTK main loop, windows holding web views, the
// command bridge between pages and native handlers, and managed state.
//
// Threads: every GTK and WebKit call happens on the main thread (the one that
// built the application and runs its loop). Handles (App, Window, Channel,
// Invocation) may be used from any thread; what must touch GTK is posted.

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tandrill/base/json.hpp"

#include "tandrill/shell/context.hpp"
#include "tandrill/shell/geometry.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tandrill::shell {

using Value = base::json::Value;

class App;
class Window;
class Invocation;

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  explicit RunEvent(Kind k, std::optional<int> c = std::nullopt) : kind(k), code(c) {}
  Kind kind = Kind::Ready;
  std::optional<int> code;  // ExitRequested: the code given to exit(), if any
  // ExitRequested only: keep the loop running.
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // Focused only
  // CloseRequested only: keep the window.
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;
// Gives false when the command is not the handler's: the shell then answers
// with its unknown-command error.
using InvokeHandler = std::function<bool(Invocation&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using NativeEventListener = std::function<void(const Value& payload)>;

// A plugin answers the bridge commands "plugin:<name>|<command>". `handle`
// gives false for a command it does not have (yet).
struct Plugin {
  std::string name;
  std::function<bool(Invocation&)> handle;
  std::function<void(App&)> init = {};
};

// A page-side callback that a command streams messages to, in order.
class Channel {
 public:
  // False when the page that owned the channel is gone.
  bool send(const Value& message) const;
  std::uint32_t id() const;

  struct Impl;
  explicit Channel(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// One bridge call. Answer it exactly once, from any thread; an invocation
// destroyed unanswered answers "Command {name} ended without a reply".
class Invocation {
 public:
  struct Reply {
    int status = 0;             // 200, or the error statuses of the bridge
    std::string content_type;   // application/json or application/octet-stream
    std::string body;
  };
  struct Impl;
  // An invocation that no page made: its answer goes to `reply`, on the
  // answering thread. For exercising handlers without a view.
  static Invocation detached(App app, std::string command, Value args, bool bytes_payload,
                             std::function<void(Reply)> reply, std::string window_label = "main");
  explicit Invocation(std::unique_ptr<Impl> impl);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  const std::string& command() const;
  // The call as base's argument readers take it.
  const base::json::Invocation& json() const;
  // The argument object ({} for an empty body; {} for a bytes payload, whose
  // JSON arguments travel in a header).
  const Value& args() const;
  bool bytes_payload() const;
  std::span<const std::uint8_t> bytes() const;
  // The label of the calling window.
  const std::string& window_label() const;
  std::optional<Window> window() const;
  App app() const;
  // The scopes of the access entries that admitted the call.
  const std::vector<Scope>& scopes() const;

  void resolve(const Value& result);
  void resolve_bytes(std::string bytes);
  // The error value reaches the page unchanged (a string or an object).
  void reject(const Value& error);
  bool answered() const;

  // A channel passed under `key` as {"__channel__": id}.
  std::expected<Channel, std::string> channel(std::string_view key) const;
  // Registers a page-owned resource; it is dropped by plugin:resources|close
  // or when the page goes away.
  std::expected<std::uint32_t, std::string> add_resource(std::shared_ptr<void> resource) const;
  // The calling page's resource `rid`; null when there is none.
  std::shared_ptr<void> resource(std::uint32_t rid) const;

 private:
  std::unique_ptr<Impl> impl_;
};

class Window {
 public:
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const std::string& label() const;
  App app() const;

  std::expected<bool, std::string> is_visible() const;
  std::expected<double, std::string> scale_factor() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<void, std::string> set_position(PhysicalPosition position) const;
  std::expected<void, std::string> set_position(LogicalPosition position) const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  // Hides on the main thread and waits until the unmap has been sent to the
  // display server.
  std::expected<void, std::string> hide_and_wait() const;
  std::expected<void, std::string> set_focus() const;
  // The label is free again as soon as this returns.
  std::expected<void, std::string> destroy() const;
  // Destroys the window on the main thread and waits for it, so a failure
  // (the window already gone, the loop ended) reaches the caller. The
  // window's Destroyed listeners have run when this returns. Inline on the
  // main thread.
  std::expected<void, std::string> destroy_and_wait() const;
  std::expected<void, std::string> set_always_on_top(bool on) const;
  // Moves the window with the pointer, from the view's last button press.
  std::expected<void, std::string> start_dragging() const;
  // For a hidden window, the monitor it was on when it was last hidden.
  std::expected<std::optional<Monitor>, std::string> current_monitor() const;

  // Main thread only; null once destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  // Events of this window alone, on the main thread.
  void on_event(WindowEventListener listener) const;

  // Emits to this window's page listeners.
  std::expected<void, std::string> emit(std::string_view event, const Value& payload) const;

  // For tests and benchmarks: runs `body` as an async JS function in the view
  // and gives its result as JSON text. Main thread.
  void call_js(std::string body, std::function<void(std::expected<std::string, std::string>)> done) const;

  bool operator==(const Window& other) const { return impl_ == other.impl_; }

 private:
  friend class App;
  std::shared_ptr<Impl> impl_;
};

class App {
 public:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // An application without a display or loop: state, folders and detached
  // invocations work; nothing posted to the main thread ever runs.
  static App headless(Context context);

  // Runs the loop until an exit is allowed; gives the exit code.
  int run(RunEventHandler handler = {});
  // Asks for an exit with `code` (an ExitRequested that may be prevented).
  void exit(int code) const;

  // Managed state: one value per type.
  template <class T>
  bool manage(T value) const {
    return manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }
  // An unregistered type is a programming error.
  template <class T>
  T& state() const {
    auto p = find_state(std::type_index(typeid(T)));
    if (!p) state_missing(typeid(T).name());
    return *static_cast<T*>(p.get());
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))).get());
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;

  // Posts `job` to the main loop and returns. False when the loop has ended:
  // the job is then dropped unrun.
  bool run_on_main(std::function<void()> job) const;
  // Runs `job` on the main thread and waits; inline on the main thread. Fails
  // once the loop has ended.
  std::expected<void, std::string> run_on_main_sync(std::function<void()> job) const;
  bool on_main_thread() const;

  const Context& context() const;
  const PackageInfo& package_info() const;
  const std::optional<Icon>& default_window_icon() const;

  // Never waits for the main thread.
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // From the configuration's entry `label`.
  std::optional<WindowSettings> window_config(std::string_view label) const;
  std::expected<Window, std::string> create_window(WindowSettings settings) const;

  std::expected<std::optional<Monitor>, std::string> primary_monitor() const;
  std::expected<std::vector<Monitor>, std::string> available_monitors() const;
  // Physical pixels; an error where the window system does not tell (Wayland).
  std::expected<PhysicalPosition, std::string> cursor_position() const;

  // To every page listener of `event`, then to the native listeners of it
  // (listen), all on the main thread.
  std::expected<void, std::string> emit(std::string_view event, const Value& payload) const;
  // To the listeners of the window `label`; an error when there is none.
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Value& payload) const;

  // A native listener of the application's events: every emit() of `event`
  // reaches it on the main thread, after the pages. Window::emit and emit_to
  // address pages only and do not reach it.
  void listen(std::string event, NativeEventListener listener) const;

  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_state(std::type_index type) const;
  [[noreturn]] static void state_missing(const char* type);
  std::shared_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  Builder& invoke_handler(InvokeHandler handler);
  // Test builds: allow WebDriver to drive the program.
  Builder& automation(bool on);
  // Test builds: the web inspector.
  Builder& developer_extras(bool on);
  // Builds the application (GTK is initialised here, on the calling thread,
  // which becomes the main thread).
  std::expected<App, std::string> build(Context context);
  // The names of the plugins registered so far, in order.
  std::vector<std::string> plugin_names() const;

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<WindowEventListener> listeners_;
  InvokeHandler handler_;
  bool automation_ = false;
  bool developer_extras_ = false;
};

// An event name is 1-128 letters, digits, '-', '/', ':' or '_'.
bool is_valid_event_name(std::string_view name);

// Lexical join of path parts as std::filesystem's operator/ does it.
std::string join_paths(std::span<const std::string> parts);

}  // namespace tandrill::shell
