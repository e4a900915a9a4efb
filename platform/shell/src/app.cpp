/*
 * Runs the shell application on the GTK main loop. Builder::build prepares the folders, the web
 * context and the plugins; App::run then creates the windows, turns the loop and destroys the
 * windows once it ends. Work for the main thread goes through MainQueue, which collects jobs under
 * a mutex and runs them in batches from an idle source. run_on_main_sync adds waiting on top of
 * that, and window creation and the monitor and pointer queries build on it. When run closes the
 * queue, later jobs are refused and callers waiting on dropped jobs are woken.
 */
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "tandrill/base/paths.hpp"
#include "tandrill/shell/loopback.hpp"

namespace tandrill::shell {

using detail::MainQueue;

// ---------------------------------------------------------------------------
// The main queue.

bool MainQueue::post(std::function<void()> job) {
  // Once the queue is closed the job is destroyed unrun and the caller gets false, so a true
  // result means queued, not done.
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  // One idle source serves a whole batch: if three jobs arrive before the loop turns, the first
  // schedules the source and the other two ride along.
  if (!scheduled_) {
    scheduled_ = true;
    // The source owns a shared_ptr of its own, so the queue stays alive until GLib has run the
    // callback and its destroy notify.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_cb, self,
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
  }
  return true;
}

gboolean MainQueue::drain_cb(gpointer self) {
  (*static_cast<std::shared_ptr<MainQueue>*>(self))->drain();
  // Removing the source triggers the destroy notify given in post, which frees the shared_ptr that
  // drain was just called through.
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    // Jobs are taken out under the lock but run outside it, so a job may call post itself. Since
    // scheduled_ is already false by then, such a job gets a new idle source and runs on a later
    // turn instead of extending this batch.
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
    scheduled_ = false;
  }
  // The jobs are destroyed together when batch goes out of scope, so a caller in run_on_main_sync
  // wakes after the last job of the batch, not right after its own.
  for (auto& job : batch) job();
}

void MainQueue::close() {
  // Declared outside the locked block so that the jobs' destructors run after mutex_ is released;
  // they can run arbitrary code, including code that posts.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Destroying the jobs wakes whoever waits for them.
}

bool MainQueue::closed() const {
  // The answer may be outdated as soon as the lock is released; code that must know whether its
  // job was taken has to look at the result of post.
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---------------------------------------------------------------------------
// Folders.

namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* fallback) {
  // A relative value is ignored just like an unset variable, and the fallback under the home
  // directory is used.
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  auto home = base::paths::home_dir();
  if (!home) return std::unexpected(std::string("The home directory is unknown"));
  return *home / fallback;
}

std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is left as it is, permissions included; the mode is set just for
  // folders missing at this point.
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Missing parents are created first. With /home/u present, /home/u/a/b creates a and then b. The
  // comparison ends the recursion at the root, whose parent path is the root itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto r = make_private_dirs(dir.parent_path());
    if (!r) return r;
  }
  // EEXIST is accepted because another process may create the folder between the check above and
  // this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  ::chmod(dir.c_str(), 0700);
  return {};
}

}  // namespace

// The same resolver as the store's default data folder, so both agree.
std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  auto base = base::paths::xdg_data_home();
  if (!base) return std::unexpected(std::string("The home directory is unknown"));
  return *base / impl_->context.identifier;
}
std::expected<std::filesystem::path, std::string> App::app_local_data_dir() const {
  return app_data_dir();
}
std::expected<std::filesystem::path, std::string> App::app_cache_dir() const {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / impl_->context.identifier;
}
std::expected<std::filesystem::path, std::string> App::app_config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / impl_->context.identifier;
}
std::expected<std::filesystem::path, std::string> App::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

// ---------------------------------------------------------------------------
// App.

App::Impl::~Impl() {
  // An application from App::headless has neither a loop nor a web context, hence the null checks.
  if (loop) g_main_loop_unref(loop);
  if (web_context) g_object_unref(web_context);
}

void App::Impl::request_exit(std::optional<int> code) {
  // The handler gets the event by reference and can set prevented, in which case the loop goes on
  // and exit_code stays untouched. A request without a code ends with 0.
  RunEvent ev{RunEvent::Kind::ExitRequested, code};
  if (run_handler) {
    App app = handle();
    run_handler(app, ev);
  }
  if (ev.prevented) return;
  exit_code = code.value_or(0);
  if (loop) g_main_loop_quit(loop);
}

std::shared_ptr<Window::Impl> App::Impl::find_view(WebKitWebView* view) const {
  // The map is read without a lock, so this belongs on the main thread. A view that was not
  // entered gives null, which callers have to handle.
  auto it = views.find(view);
  return it == views.end() ? nullptr : it->second;
}

namespace {
constexpr guint kSpellCheckingDelayMs = 1000;
}  // namespace

int App::run(RunEventHandler handler) {
  auto& a = *impl_;
  a.run_handler = std::move(handler);
  a.loop = g_main_loop_new(nullptr, FALSE);
  a.running = true;
  // A hidden window's page boots once the set-up hook has run: nothing shows
  // it before then, and its boot (a web process, the front end's first
  // requests) would only hold up the start-up and the tray.
  std::vector<Window> later;
  for (const auto& settings : a.context.windows) {
    // The second argument says whether the page loads at once; hidden windows are collected in
    // later and loaded after the set-up hook.
    auto w = a.create_window_on_main(settings, settings.visible);
    if (!w) {
      std::cerr << "Failed to create window `" << settings.label << "`: " << w.error() << "\n";
      return 1;
    }
    if (!settings.visible) later.push_back(*w);
  }
  bool failed = false;
  // Posted rather than called directly, so the hook runs inside the loop: g_main_loop_quit has no
  // lasting effect on a loop that has not started yet. Capturing failed by reference works because
  // the queue is closed before run returns from here on.
  a.queue->post([&a, &failed, later = std::move(later)] {
    App app = a.handle();
    if (a.setup) {
      auto r = a.setup(app);
      if (!r) {
        std::cerr << "Failed to setup app: " << r.error() << "\n";
        failed = true;
        a.exit_code = 1;
        g_main_loop_quit(a.loop);
        return;
      }
    }
    // Loading the dictionary blocks the loop for tens of milliseconds, and
    // the tray's registration takes a few turns of the loop after the set-up
    // hook: the dictionary comes a moment later, before anyone can type.
    g_timeout_add_full(
        G_PRIORITY_LOW, kSpellCheckingDelayMs,
        [](gpointer data) {
          (*static_cast<std::shared_ptr<Impl>*>(data))->enable_spell_checking();
          // The timer fires once. Removing it also runs the destroy notify below, which drops the
          // reference that kept the application alive for the delay.
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Impl>(a.shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<Impl>*>(data); });
    for (const auto& w : later) Impl::load_page(*w.impl_);
    RunEvent ready{RunEvent::Kind::Ready};
    if (a.run_handler) a.run_handler(app, ready);
  });
  g_main_loop_run(a.loop);
  // From here run_on_main_sync refuses calls from other threads at its first check. A job that
  // slipped in just before is dropped when the queue closes below, and its waiter is woken with an
  // error.
  a.loop_ended = true;
  // A failed set-up hook ends the loop without a Ready event, and it gets no Exit event either.
  if (!failed && a.run_handler) {
    RunEvent ev{RunEvent::Kind::Exit};
    a.run_handler(*this, ev);
  }
  // No loopback listener outlives the loop: their callbacks reach the app.
  loopback::stop_all();
  a.queue->close();
  // Windows go with the loop; their views must not outlive the context.
  std::vector<std::shared_ptr<Window::Impl>> left;
  // The copy holds a reference to each window and leaves views free to change while the windows
  // are being destroyed.
  for (auto& [view, w] : a.views) left.push_back(w);
  for (auto& w : left)
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  // Handles the events that destroying the windows left pending. FALSE means it does not block, so
  // the loop ends as soon as nothing more is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  a.running = false;
  return a.exit_code;
}

void App::exit(int code) const {
  // The job holds its own reference to the application. Even on the main thread the request waits
  // for a later turn of the loop, so the calling code finishes first.
  auto impl = impl_;
  impl->queue->post([impl, code] { impl->request_exit(code); });
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(impl_->state_mutex);
  // One value is kept per type: a second one for the same type is discarded, the first stays and
  // the result is false.
  return impl_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->states.find(type);
  // The returned shared_ptr is copied under the lock, so the value stays alive for the caller
  // afterwards; the lock does not guard the value itself.
  return it == impl_->states.end() ? nullptr : it->second;
}

void App::state_missing(const char* type) {
  std::fprintf(stderr, "state() called before the state of type %s was registered\n", type);
  std::abort();
}

bool App::run_on_main(std::function<void()> job) const { return impl_->queue->post(std::move(job)); }

namespace {
// Shared by the waiting thread and the posted job, with both flags guarded by m. done ends the
// wait, while ran tells a finished job from one that was dropped.
struct SyncWait {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};
// Signals the waiter when the job ran, and also when it was dropped unrun.
struct SyncNotify {
  std::shared_ptr<SyncWait> wait;
  explicit SyncNotify(std::shared_ptr<SyncWait> w) : wait(std::move(w)) {}
  SyncNotify(const SyncNotify&) = delete;
  ~SyncNotify() {
    // The wait is on done alone, so this destructor is the one place that ends it.
    std::lock_guard lock(wait->m);
    wait->done = true;
    wait->cv.notify_all();
  }
};
}  // namespace

// Runs a job on the main thread and returns when it has finished, or with an error when it will
// not run. A call made before the loop starts waits until the loop turns.
std::expected<void, std::string> App::run_on_main_sync(std::function<void()> job) const {
  static const std::string kEnded = "the main loop has ended";
  // Waiting here would block the very thread that has to run the job, so on the main thread it is
  // called directly.
  if (impl_->on_main()) {
    job();
    return {};
  }
  if (impl_->loop_ended) return std::unexpected(kEnded);
  auto wait = std::make_shared<SyncWait>();
  {
    // The inner block drops this local reference before the wait. If it lived on, destroying the
    // job would not destroy the SyncNotify, and a dropped job would leave the caller waiting for
    // good. It is held by shared_ptr because std::function needs a copyable callable.
    auto notify = std::make_shared<SyncNotify>(wait);
    bool posted = impl_->queue->post([notify, wait, job = std::move(job)] {
      job();
      std::lock_guard lock(wait->m);
      wait->ran = true;
    });
    if (!posted) return std::unexpected(kEnded);
  }
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  if (!wait->ran) return std::unexpected(kEnded);
  return {};
}

bool App::on_main_thread() const { return impl_->on_main(); }
const Context& App::context() const { return impl_->context; }
const PackageInfo& App::package_info() const { return impl_->context.package; }
const std::optional<Icon>& App::default_window_icon() const { return impl_->context.default_icon; }

std::optional<Window> App::get_window(std::string_view label) const {
  // The lock makes the lookup usable from any thread; the returned Window shares ownership of the
  // entry.
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (auto& [label, w] : impl_->windows) out.emplace_back(w);
  return out;
}

std::optional<WindowSettings> App::window_config(std::string_view label) const {
  // Searches the configured windows, not the open ones, so a window created later through
  // create_window is not found here.
  for (const auto& w : impl_->context.windows)
    if (w.label == label) return w;
  return std::nullopt;
}

std::expected<Window, std::string> App::create_window(WindowSettings settings) const {
  std::expected<Window, std::string> out = std::unexpected(std::string("the main loop has ended"));
  auto impl = impl_;
  // Capturing locals by reference works because run_on_main_sync does not return before the job
  // has run or has been dropped.
  auto r = run_on_main_sync([&] { out = impl->create_window_on_main(std::move(settings)); });
  if (!r) return std::unexpected(r.error());
  return out;
}

Monitor detail::to_monitor(GdkMonitor* m) {
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // GDK reports logical pixels, while Monitor holds physical ones. A 1920x1080 logical area at
  // scale 2 becomes 3840x2160, and the origin is multiplied in the same way.
  out.position = {g.x * scale, g.y * scale};
  out.size = {static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)};
  out.work_area_position = {wa.x * scale, wa.y * scale};
  out.work_area_size = {static_cast<std::uint32_t>(wa.width * scale),
                        static_cast<std::uint32_t>(wa.height * scale)};
  out.scale_factor = scale;
  return out;
}

std::expected<std::optional<Monitor>, std::string> App::primary_monitor() const {
  std::optional<Monitor> out;
  auto r = run_on_main_sync([&] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Some displays name no primary monitor, Wayland ones among them, so the first monitor stands
    // in. Without a display or a monitor the result is an empty optional, not an error.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (m) out = detail::to_monitor(m);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::vector<Monitor>, std::string> App::available_monitors() const {
  std::vector<Monitor> out;
  auto r = run_on_main_sync([&] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      out.push_back(detail::to_monitor(gdk_display_get_monitor(d, i)));
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<PhysicalPosition, std::string> App::cursor_position() const {
  std::expected<PhysicalPosition, std::string> out =
      std::unexpected(std::string("the pointer position is unknown"));
  auto r = run_on_main_sync([&] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    // Wayland does not tell clients where the pointer is on the whole desktop, so this gets its
    // own error instead of a misleading position.
    if (!GDK_IS_X11_DISPLAY(d)) {
      out = std::unexpected(std::string("the pointer position is not available on this display server"));
      return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = 1;
    // Scaled by the monitor under the pointer: a logical (960, 540) on a scale 2 monitor gives
    // (1920, 1080). If no monitor contains the point, the scale stays 1.
    if (GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y)) scale = gdk_monitor_get_scale_factor(m);
    out = PhysicalPosition{x * scale, y * scale};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// ---------------------------------------------------------------------------
// Builder.

App App::headless(Context context) {
  // Makes an application without GTK, a web context or a loop, taking the calling thread as its
  // main thread.
  auto impl = std::make_shared<App::Impl>();
  impl->context = std::move(context);
  impl->main_thread = std::this_thread::get_id();
  return App(impl);
}

Builder::Builder() = default;
// Plugins and window listeners add up with each call, while the set-up hook and the invoke handler
// are replaced by the latest one.
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
// Like developer_extras, this reaches the application just in builds with
// TANDRILL_SHELL_TEST_FEATURES; elsewhere build ignores it.
Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}
Builder& Builder::developer_extras(bool on) {
  developer_extras_ = on;
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

namespace {

// GTK and WebKit objects may only be released on the main thread. A job on
// another thread can hold the last handle to the application once the loop
// has ended (a window's closing work still running at exit); the application
// is then kept until the process ends instead of being torn down there.
struct ReleaseOnMain {
  void operator()(App::Impl* impl) const {
    if (impl->on_main()) {
      delete impl;
      return;
    }
    static std::mutex mutex;
    // The list is allocated and not freed, so the destruction of statics at exit cannot remove it
    // while another thread still adds to it.
    static auto* kept = new std::vector<App::Impl*>();
    std::lock_guard lock(mutex);
    kept->push_back(impl);
  }
};

}  // namespace

// Moves the builder's plugins, hook, listeners and handler into the application, so a builder
// serves for one build.
std::expected<App, std::string> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  auto impl = std::shared_ptr<App::Impl>(new App::Impl(), ReleaseOnMain{});
  impl->context = std::move(context);
  impl->plugins = std::move(plugins_);
  impl->setup = std::move(setup_);
  impl->listeners = std::move(listeners_);
  impl->handler = std::move(handler_);
#ifdef TANDRILL_SHELL_TEST_FEATURES
  impl->automation = automation_;
  impl->developer_extras = developer_extras_;
#endif
  impl->main_thread = std::this_thread::get_id();
  // Needs the context already moved in, since the policy is made from its text and the hashes of
  // its asset scripts. on_page later sends it with HTML pages.
  impl->csp = csp_header(impl->context.csp, impl->context.assets.script_hashes());
  App app(impl);

  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  auto cache = app.app_cache_dir();
  if (!cache) return std::unexpected(cache.error());
  auto web_data = *data / "webview";
  auto web_cache = *cache / "webview";
  // Created before WebKit is given the paths, so that new folders get owner-only access rather
  // than whatever mode WebKit would choose.
  for (const auto& d : {web_data, web_cache})
    if (auto r = make_private_dirs(d); !r) return std::unexpected(r.error());

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  // The pages are one small program, yet a web process keeps what every
  // show of a window took until it nears the engine's default limit (the
  // machine's memory, up to 3 GB). Against a small limit it lets its caches
  // and garbage go once it holds a third of it; it is never ended for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  // The limit is in megabytes; a third of it means that caches start to go at about 100 MB.
  webkit_memory_pressure_settings_set_memory_limit(pressure, 300);
  impl->web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl->register_schemes();

  if (impl->context.default_icon) {
    const auto& icon = *impl->context.default_icon;
    // The pixbuf reads the pixels straight from this buffer, so the size must match exactly: 32x32
    // needs 4096 bytes. Widening the first factor keeps the product from overflowing 32 bits.
    if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4 && icon.width > 0) {
      // No copy is made and no free function is given: the pixels stay owned by the context and
      // have to remain in place while the icon is in use.
      GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_default_icon(pix);
      g_object_unref(pix);
    }
  }
  // Plugins start last and in order of registration, when the folders, the web context and the
  // schemes are ready for them.
  for (auto& p : impl->plugins)
    if (p.init) p.init(app);
  return app;
}

void App::Impl::enable_spell_checking() {
  // Pages mark the fields they want checked (spellcheck on the element); the
  // others carry spellcheck="false" on <html>.
  webkit_web_context_set_spell_checking_enabled(web_context, TRUE);
  const std::string language = detail::spell_language(std::getenv("LANG"));
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_spell_checking_languages(web_context, languages);
}

// Turns a locale name into a dictionary name by cutting the encoding and modifier: de_DE.UTF-8
// gives de_DE, and C.UTF-8 becomes C and then en_US, as does an unset variable.
std::string detail::spell_language(const char* lang) {
  std::string_view v = lang ? lang : "";
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return "en_US";
  return std::string(v);
}

}  // namespace tandrill::shell
