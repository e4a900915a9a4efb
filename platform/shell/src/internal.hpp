#pragma once

// Shared internals of the shell's sources; nothing here is public.

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tandrill/shell/app.hpp"

namespace tandrill::shell::detail {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObj = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErr = std::unique_ptr<GError, GErrorDeleter>;

// One FIFO of closures into the main loop. Emits, replies and posted jobs all
// go through it, so what one thread sends arrives in the order it was sent.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  bool post(std::function<void()> job);
  void close();
  bool closed() const;

 private:
  static gboolean drain_cb(gpointer self);
  void drain();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// What a loaded page owns; dropped when it navigates, reloads or loses its view.
struct PageState {
  struct Listener {
    std::string event;
    std::uint32_t handler = 0;
  };
  std::map<std::uint32_t, Listener> listeners;
  std::uint32_t next_event_id = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources;
  std::uint32_t next_rid = 1;
  void clear() {
    listeners.clear();
    resources.clear();
  }
  bool has_listener(std::string_view event) const {
    for (const auto& [id, l] : listeners)
      if (l.event == event) return true;
    return false;
  }
};

}  // namespace tandrill::shell::detail

namespace tandrill::shell {

struct Window::Impl {
  std::weak_ptr<App::Impl> app;
  std::string label;
  WindowSettings settings;
  // Main thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;
  // The keep-above state last asked for.
  bool keep_above = false;
  // The monitor the window was on when it was last hidden: GDK forgets it
  // once the surface is unmapped (on Wayland), and a hidden window still
  // answers for the monitor it was shown on.
  std::optional<Monitor> hidden_on;
  detail::PageState page;
  std::uint64_t generation = 0;  // bumped on every committed load
  std::vector<WindowEventListener> listeners;
  std::atomic<bool> alive{true};

  ~Impl() {
    if (last_press) gdk_event_free(last_press);
  }
};

struct App::Impl : std::enable_shared_from_this<App::Impl> {
  Context context;
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<WindowEventListener> listeners;
  InvokeHandler handler;
  bool automation = false;
  bool developer_extras = false;

  std::thread::id main_thread;
  std::shared_ptr<detail::MainQueue> queue = std::make_shared<detail::MainQueue>();
  std::string csp;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Window::Impl>, std::less<>> windows;
  // Main thread only: every live view, including those whose label was freed.
  std::map<WebKitWebView*, std::shared_ptr<Window::Impl>> views;

  mutable std::mutex native_listeners_mutex;
  std::vector<std::pair<std::string, NativeEventListener>> native_listeners;

  mutable std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  RunEventHandler run_handler;
  int exit_code = 0;
  std::atomic<bool> loop_ended{false};
  bool running = false;

  ~Impl();

  App handle() { return App(shared_from_this()); }
  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  void request_exit(std::optional<int> code);
  std::shared_ptr<Window::Impl> find_view(WebKitWebView* view) const;
  // `load` false leaves the page unloaded until load_page.
  std::expected<Window, std::string> create_window_on_main(WindowSettings settings, bool load = true);
  static void load_page(Window::Impl& w);
  void window_destroyed(const std::shared_ptr<Window::Impl>& w);
  void deliver_window_event(const std::shared_ptr<Window::Impl>& w, WindowEvent& ev);
  // Main thread: hands `payload_json` to the page listeners of `event`.
  void dispatch_event(Window::Impl& w, std::string_view event, const std::string& payload_json);
  void register_schemes();
  // Spell checking in the locale's language; run once the set-up hook is done.
  void enable_spell_checking();
};

// Internals shared by the bridge and the window code.
namespace detail {
std::string init_script(std::string_view label);
// The spell checker's language from a LANG value ("de_DE.UTF-8" gives
// "de_DE"); en_US when it is unset or names no language ("C", "POSIX").
std::string spell_language(const char* lang);
void install_view_signals(App::Impl& app, const std::shared_ptr<Window::Impl>& w);
void call_javascript(WebKitWebView* view, const std::string& body,
                     std::function<void(std::expected<std::string, std::string>)> done);
std::string percent_decode(std::string_view text);
std::string no_window(std::string_view label);
// The argument object of a call: parse errors as their message text.
std::expected<Value, std::string> parse_arguments(std::string_view text);
// Main thread: GDK's monitor in physical pixels.
Monitor to_monitor(GdkMonitor* m);
// Sends the context's downloads to the download folder (download.cpp).
void install_download_handler(WebKitWebContext* context);
}  // namespace detail

}  // namespace tandrill::shell
