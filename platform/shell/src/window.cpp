/*
 * Builds GTK windows that each hold one WebKit view, and carries out the operations of the Window
 * handles on them. Creation reserves the label, builds the widgets, connects the signals, then
 * loads and shows. GTK's destroy signal leads to window_destroyed, which clears the widget
 * pointers and tells the listeners. Most handle methods go through set_op, which does not wait for
 * the main thread, or get_op, which does; both look at the window pointer again on that thread,
 * since the window may have gone meanwhile. The label map is guarded by windows_mutex.
 */
#include <cmath>

#include "internal.hpp"

namespace tandrill::shell {

std::string detail::no_window(std::string_view label) {
  return "window `" + std::string(label) + "` no longer exists";
}

namespace {

// Rounds to the nearest whole unit, halves away from zero: 800.5 becomes 801 and -0.5 becomes -1.
int to_gtk(double logical) { return static_cast<int>(std::lround(logical)); }

// Colours both layers, the web view and the window behind it. GdkRGBA wants every channel from 0
// to 1, while CSS takes red, green and blue from 0 to 255 and only alpha as a fraction: alpha 128
// is written as 0.5020.
void apply_background(GtkWindow* win, WebKitWebView* view, const Rgba& c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  char buf[128];
  std::snprintf(buf, sizeof buf, "window { background-color: rgba(%u,%u,%u,%.4f); }", c.r, c.g, c.b,
                c.a / 255.0);
  gtk_css_provider_load_from_data(css, buf, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the provider lives on with the window.
  g_object_unref(css);
}

// Weak pointers, so that a connected signal keeps neither the app nor the window state alive.
// Handlers lock both and do nothing when either is gone.
struct SignalData {
  std::weak_ptr<App::Impl> app;
  std::weak_ptr<Window::Impl> window;
};

// Returning TRUE stops GTK from destroying the window. That happens when a native listener sets
// prevented, or when the page listens for the event and so decides for itself whether to close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<SignalData*>(data);
  auto app = d->app.lock();
  auto w = d->window.lock();
  if (!app || !w) return FALSE;
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  app->deliver_window_event(w, ev);
  // Asked before the event goes out, so the answer does not depend on what the page does on
  // receiving it.
  bool page_holds = w->page.has_listener("window:close-requested");
  app->dispatch_event(*w, "window:close-requested", "null");
  return (ev.prevented || page_holds) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<SignalData*>(data);
  auto app = d->app.lock();
  auto w = d->window.lock();
  if (!app || !w) return;
  app->window_destroyed(w);
}

// Serves both focus signals; event->in tells them apart. FALSE lets GTK's own focus handling run
// afterwards.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* d = static_cast<SignalData*>(data);
  auto app = d->app.lock();
  auto w = d->window.lock();
  if (!app || !w) return FALSE;
  WindowEvent ev{WindowEvent::Kind::Focused};
  ev.focused = event->in != 0;
  app->deliver_window_event(w, ev);
  app->dispatch_event(*w, ev.focused ? "window:focus" : "window:blur", "null");
  return FALSE;
}

}  // namespace

// App-wide listeners hear the event before the window's own. They share one ev by reference, which
// is how a prevented flag set by a listener gets back to on_delete.
void App::Impl::deliver_window_event(const std::shared_ptr<Window::Impl>& w, WindowEvent& ev) {
  Window handle(w);
  for (auto& l : listeners) l(handle, ev);
  // On the main thread on_event appends at once, which could reallocate the vector under the loop.
  // The copy avoids that, and a newcomer first hears the next event.
  auto own = w->listeners;  // a listener may add another
  for (auto& l : own) l(handle, ev);
}

// Runs from the destroy signal. The state is cleared before the listeners are told, so a listener
// that calls an operation on this window gets the "no longer exists" error instead of reaching a
// dying widget.
void App::Impl::window_destroyed(const std::shared_ptr<Window::Impl>& w) {
  w->alive = false;
  {
    std::lock_guard lock(windows_mutex);
    // Compares the window as well as the label: destroy() may have freed "main" already and a new
    // window may have taken it, and that entry must stay.
    auto it = windows.find(w->label);
    if (it != windows.end() && it->second == w) windows.erase(it);
  }
  views.erase(w->view);
  w->page.clear();
  w->window = nullptr;
  w->view = nullptr;
  WindowEvent ev{WindowEvent::Kind::Destroyed};
  deliver_window_event(w, ev);
  // Counts views, not labels, because destroy() drops a label before its widget is gone. It comes
  // after the listeners, so one that builds a new window on the spot keeps the app running.
  if (views.empty() && running && !loop_ended) request_exit(std::nullopt);
}

void App::Impl::load_page(Window::Impl& w) {
  if (!w.view) return;
  const std::string& page = w.settings.page;
  std::string uri = "tandrill://localhost/" + (page.starts_with('/') ? page.substr(1) : page);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

// Must run on the GTK main thread. An empty or taken label is refused before any widget exists.
std::expected<Window, std::string> App::Impl::create_window_on_main(WindowSettings s, bool load) {
  if (s.label.empty()) return std::unexpected(std::string("a window needs a label"));
  auto w = std::make_shared<Window::Impl>();
  w->app = weak_from_this();
  w->label = s.label;
  {
    // Check and insert happen under one lock, so two windows cannot both claim a label.
    std::lock_guard lock(windows_mutex);
    if (windows.count(s.label))
      return std::unexpected("a window with label `" + s.label + "` already exists");
    windows.emplace(s.label, w);
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
  int width = to_gtk(s.inner_size.width), height = to_gtk(s.inner_size.height);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  if (!s.resizable) {
    // A fixed window: GTK turns the size request into equal min and max hints.
    gtk_widget_set_size_request(win, width, height);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  } else if (s.min_size) {
    // For a resizable window the size request acts as the minimum size.
    gtk_widget_set_size_request(win, to_gtk(s.min_size->width), to_gtk(s.min_size->height));
  }
  gtk_window_set_decorated(GTK_WINDOW(win), s.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), s.always_on_top);
  w->keep_above = s.always_on_top;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), s.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), s.focus);
  if (s.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (s.position) gtk_window_move(GTK_WINDOW(win), to_gtk(s.position->x), to_gtk(s.position->y));

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at document start, so it runs ahead of the page's own scripts, and in the top frame
  // only: embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(detail::init_script(s.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Built through g_object_new because the context, content manager and automation flag can be set
  // only at construction.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own references from here on.
  g_object_unref(ucm);
  g_object_unref(settings);
  // A web view asks for its content's width as its natural width, and GTK
  // sizes a fixed window to its child's natural size. The scrolled window
  // (which never scrolls: the view scrolls itself) keeps the configured size.
  GtkWidget* holder = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(holder), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(holder), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(holder), view);
  gtk_container_add(GTK_CONTAINER(win), holder);
  // Shows the holder and the view but not the window, which stays unmapped until the end, or for
  // good if s.visible is false.
  gtk_widget_show_all(holder);

  w->window = GTK_WINDOW(win);
  w->view = WEBKIT_WEB_VIEW(view);
  w->settings = s;
  views.emplace(w->view, w);
  if (s.background) apply_background(w->window, w->view, *s.background);

  // Shared by the four connections below. Only the "destroy" one carries the deleter; a second
  // deleter would free it twice.
  auto* data = new SignalData{weak_from_this(), w};
  g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), data, nullptr, GConnectFlags(0));
  g_signal_connect_data(win, "focus-in-event", G_CALLBACK(on_focus), data, nullptr, GConnectFlags(0));
  g_signal_connect_data(win, "focus-out-event", G_CALLBACK(on_focus), data, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      win, "destroy", G_CALLBACK(on_destroy), data,
      [](gpointer p, GClosure*) { delete static_cast<SignalData*>(p); }, GConnectFlags(0));
  detail::install_view_signals(*this, w);

  // Asked for before the window is shown, so it need not appear at its normal size first.
  if (s.fullscreen) {
    if (s.fullscreen_monitor)
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(win), gtk_widget_get_screen(win), *s.fullscreen_monitor);
    else
      gtk_window_fullscreen(GTK_WINDOW(win));
  }
  if (load) load_page(*w);
  if (s.visible) {
    // present shows the window and also asks for focus; a plain show leaves focus alone, in line
    // with the focus-on-map hint above.
    if (s.focus)
      gtk_window_present(GTK_WINDOW(win));
    else
      gtk_widget_show(win);
  }
  return Window(w);
}

// ---------------------------------------------------------------------------
// Window operations: setters posted from other threads, getters wait.

namespace {

// On the main thread f runs at once. From other threads it is queued, and success then means only
// that it was posted: if the window goes before the job runs, f is skipped silently. The job takes
// w and f by value because the caller does not wait for it.
template <class F>
std::expected<void, std::string> set_op(const std::shared_ptr<Window::Impl>& w, F f) {
  if (!w->alive) return std::unexpected(detail::no_window(w->label));
  auto app = w->app.lock();
  if (!app) return std::unexpected(detail::no_window(w->label));
  if (app->on_main()) {
    if (!w->window) return std::unexpected(detail::no_window(w->label));
    f(*w);
    return {};
  }
  bool posted = app->queue->post([w, f]() mutable {
    if (w->window) f(*w);
  });
  if (!posted) return std::unexpected(std::string("the main loop has ended"));
  return {};
}

// Blocks until the main thread has run f, which is why the job can capture by reference. Calling
// it while holding a lock the main thread needs would deadlock.
template <class T, class F>
std::expected<T, std::string> get_op(const std::shared_ptr<Window::Impl>& w, F f) {
  auto app = w->app.lock();
  if (!app || !w->alive) return std::unexpected(detail::no_window(w->label));
  // Starts as the error, and stays so if the window is gone when the job runs. A failure to run
  // the job at all is reported through r.
  std::expected<T, std::string> out = std::unexpected(detail::no_window(w->label));
  auto r = App(app).run_on_main_sync([&] {
    if (w->window) out = f(*w);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

const std::string& Window::label() const { return impl_->label; }

// There is no error to return here, so a handle that outlives its app ends the process.
App Window::app() const {
  auto a = impl_->app.lock();
  if (!a) std::abort();
  return App(a);
}

std::expected<bool, std::string> Window::is_visible() const {
  return get_op<bool>(impl_, [](Window::Impl& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; });
}

std::expected<double, std::string> Window::scale_factor() const {
  return get_op<double>(impl_, [](Window::Impl& w) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  });
}

// GTK reports logical units, and the whole-number scale turns them into pixels: 800 by 600 at
// scale 2 gives 1600 by 1200.
std::expected<PhysicalSize, std::string> Window::inner_size() const {
  return get_op<PhysicalSize>(impl_, [](Window::Impl& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return PhysicalSize{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  });
}

// Physical pixels are divided by the scale, since GTK moves in logical units: x = 301 at scale 2
// is 150.5, rounded to 151.
std::expected<void, std::string> Window::set_position(PhysicalPosition p) const {
  return set_op(impl_, [p](Window::Impl& w) {
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    gtk_window_move(w.window, static_cast<int>(std::lround(double(p.x) / s)),
                    static_cast<int>(std::lround(double(p.y) / s)));
  });
}

std::expected<void, std::string> Window::set_position(LogicalPosition p) const {
  return set_op(impl_, [p](Window::Impl& w) { gtk_window_move(w.window, to_gtk(p.x), to_gtk(p.y)); });
}

std::expected<void, std::string> Window::unminimize() const {
  return set_op(impl_, [](Window::Impl& w) { gtk_window_deiconify(w.window); });
}

std::expected<void, std::string> Window::show() const {
  return set_op(impl_, [](Window::Impl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

namespace {
std::optional<Monitor> gdk_monitor_of(Window::Impl& w);
}  // namespace

std::expected<void, std::string> Window::hide() const {
  return set_op(impl_, [](Window::Impl& w) {
    // Noted before the unmap for current_monitor to answer with while hidden. The visibility test
    // keeps a second hide from overwriting it.
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) w.hidden_on = gdk_monitor_of(w);
    gtk_widget_hide(GTK_WIDGET(w.window));
    // A change of keep-above sent just before the unmap can reach the window
    // manager too late to count, and the next map would then bring the old
    // state back. Said again while unmapped, it is the state the map carries.
    gtk_window_set_keep_above(w.window, w.keep_above);
  });
}

std::expected<void, std::string> Window::set_focus() const {
  return set_op(impl_, [](Window::Impl& w) { gtk_window_present(w.window); });
}

// The label and the alive flag go at once on the calling thread, so later operations on this
// handle fail even though the widget may still be waiting for the main thread. From another thread
// it returns before the window is gone; destroy_and_wait is the one that waits.
std::expected<void, std::string> Window::destroy() const {
  if (!impl_->alive) return std::unexpected(detail::no_window(impl_->label));
  auto app = impl_->app.lock();
  if (!app) return std::unexpected(detail::no_window(impl_->label));
  // Free the label now: a window of the same label may be built right after.
  {
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(impl_->label);
    if (it != app->windows.end() && it->second == impl_) app->windows.erase(it);
  }
  impl_->alive = false;
  // The job owns a reference, so the window state outlasts the handle that asked.
  auto w = impl_;
  auto job = [w] {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  };
  if (app->on_main())
    job();
  else
    app->queue->post(job);
  return {};
}

// Unlike destroy(), it leaves the label and alive flag to on_destroy. GTK emits that signal inside
// gtk_widget_destroy, so the listeners have been told by the time this succeeds.
std::expected<void, std::string> Window::destroy_and_wait() const {
  auto app = impl_->app.lock();
  if (!app || !impl_->alive) return std::unexpected(detail::no_window(impl_->label));
  auto w = impl_;
  std::expected<void, std::string> out = std::unexpected(detail::no_window(w->label));
  auto r = App(app).run_on_main_sync([&] {
    // Looked at again on the main thread, as another destroy may have come first while this job
    // waited.
    if (!w->alive || !w->window) return;
    // The destroy handler frees the label and tells the listeners.
    gtk_widget_destroy(GTK_WIDGET(w->window));
    out = {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> Window::set_always_on_top(bool on) const {
  return set_op(impl_, [on](Window::Impl& w) {
    // Remembered because hiding the window states it again.
    w.keep_above = on;
    gtk_window_set_keep_above(w.window, on);
  });
}

// The window manager takes over the drag and needs the button, root position and time of a real
// press. With no press recorded nothing moves, yet the call still succeeds.
std::expected<void, std::string> Window::start_dragging() const {
  return set_op(impl_, [](Window::Impl& w) {
    if (!w.last_press) return;
    GdkEventButton* b = &w.last_press->button;
    gtk_window_begin_move_drag(w.window, static_cast<int>(b->button), static_cast<int>(b->x_root),
                               static_cast<int>(b->y_root), b->time);
  });
}

namespace {

// Main thread: the monitor GDK places the window on, if it knows one.
std::optional<Monitor> gdk_monitor_of(Window::Impl& w) {
  // Null until the window is realized; the monitor is then unknown, which is not an error.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkDisplay* d = gdk_display_get_default();
  if (!gw || !d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
  if (!m) return std::nullopt;
  return detail::to_monitor(m);
}

}  // namespace

// While hidden, the monitor noted at hiding is returned. An empty optional means the monitor is
// unknown; an error means the window could not be asked.
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
  return get_op<std::optional<Monitor>>(impl_, [](Window::Impl& w) -> std::optional<Monitor> {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window)) && w.hidden_on) return w.hidden_on;
    return gdk_monitor_of(w);
  });
}

// Goes through get_op because set_op would not wait; the bool only gives it something to return.
std::expected<void, std::string> Window::hide_and_wait() const {
  std::expected<void, std::string> out = std::unexpected(detail::no_window(impl_->label));
  auto r = get_op<bool>(impl_, [](Window::Impl& w) {
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) w.hidden_on = gdk_monitor_of(w);
    gtk_widget_hide(GTK_WIDGET(w.window));
    gtk_window_set_keep_above(w.window, w.keep_above);
    // The unmap is on its way to the display server when this returns.
    if (GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window))) gdk_display_flush(d);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Raw pointers, null once the window is destroyed. They are read without a switch of thread, so
// use them on the main thread.
GtkWindow* Window::gtk_window() const { return impl_->window; }
WebKitWebView* Window::web_view() const { return impl_->view; }

// The list is changed on the main thread, which also walks it, so it has no lock. From another
// thread the listener is queued and misses events delivered before that job runs.
void Window::on_event(WindowEventListener listener) const {
  auto w = impl_;
  auto app = w->app.lock();
  if (!app) return;
  auto job = [w, listener = std::move(listener)]() mutable { w->listeners.push_back(std::move(listener)); };
  if (app->on_main())
    job();
  else
    app->queue->post(std::move(job));
}

// Works on the view directly, with no hop to the main thread, so call it there. With the view
// gone, done is called with the error before this returns.
void Window::call_js(std::string body,
                     std::function<void(std::expected<std::string, std::string>)> done) const {
  if (!impl_->view) {
    done(std::unexpected(detail::no_window(impl_->label)));
    return;
  }
  detail::call_javascript(impl_->view, body, std::move(done));
}

}  // namespace tandrill::shell
