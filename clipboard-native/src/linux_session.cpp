/*
 * Works out what the current desktop session permits (copying, noticing copies, pasting into other
 * apps, a global shortcut) and puts it into words and JSON. detect drives it: the environment
 * gives the session and compositor, D-Bus portal versions are asked for only on Wayland, and each
 * feature is then derived from those facts. Its outside checks come in as Probes, so they can be
 * replaced or left empty. portal_version blocks its thread until an answer, an error or one shared
 * deadline.
 */
#include "tandrill/clipboard_native/linux_session.hpp"

#include <sys/stat.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tandrill/base/text.hpp"
#include "tandrill/clipboard_native/linux_watch.hpp"
#include "unicode_lower.hpp"

namespace tandrill::clipboard_native::linux_session {

namespace {

constexpr std::string_view kNoSession = "No graphical session was found: neither WAYLAND_DISPLAY nor DISPLAY is set.";
constexpr std::string_view kPasteFallback =
    "Click an item to copy it, then press Ctrl+V (Ctrl+Shift+V in most terminals) in the app you want to paste "
    "into.";
constexpr std::string_view kShortcutFallback =
    "Open Tandrill from its launcher or tray icon, or have your desktop run `tandrill-desktop --toggle` when you "
    "press a key.";

// A variable as text: unset, not UTF-8, or only white space all read as unset.
std::optional<std::string> variable(const EnvView& env, std::string_view name) {
  auto raw = env.get(name);
  if (!raw || !base::text::is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view trimmed = base::text::unicode_trim(*raw);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into raw, so it is copied before raw goes away.
  return std::string(trimmed);
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. Only
  // A to Z are folded, whatever the locale: "GNOME" equals "gnome", while bytes of non-ASCII
  // characters must match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return l(x) == l(y);
         });
}

Feature available() { return Feature{}; }

Feature with(Status status, std::string_view reason, std::optional<std::string_view> fallback) {
  Feature f;
  f.status = status;
  f.reason = std::string(reason);
  if (fallback) f.fallback = std::string(*fallback);
  return f;
}

std::string unverified(std::string_view needs) {
  return "This is off because it has not been verified on hardware. Turning it on needs " + std::string(needs) + ".";
}

// Looks at the display variables and not at the session type: with XDG_SESSION_TYPE set to wayland
// but neither display set, the session counts as Wayland and copying is still unavailable.
Feature copy_feature(const Environment& env) {
  if (env.wayland_display || env.display) return available();
  return with(Status::Unavailable, kNoSession, std::nullopt);
}

// The cases run from best to worst. A working watcher settles it; next comes DISPLAY on X11 or on
// GNOME under Wayland; DISPLAY on another Wayland desktop is only Limited. KDE on Wayland without
// a watcher is thus Limited with DISPLAY and Unavailable without it.
Feature capture_feature(const Environment& env, Session session, Compositor comp, bool watcher) {
  if (watcher) return available();
  if (env.display && (session == Session::X11 || (session == Session::Wayland && comp == Compositor::Gnome)))
    return available();
  if (env.display && session == Session::Wayland)
    return with(Status::Limited, "On this desktop Tandrill notices a copy only if the desktop passes it on to X11.",
                std::nullopt);
  return with(Status::Unavailable,
              "The clipboard watcher and reader need an X11 connection (DISPLAY), which is not set. On Wayland that "
              "connection is XWayland.",
              "Copy items by hand with `tandrill clipboard capture` or add text with `tandrill items create`.");
}

struct Pair {
  Feature paste;
  Feature shortcut;
};

Pair paste_and_shortcut(Session session, Compositor comp, const std::optional<Portals>& portals) {
  // X11 and a missing session are decided without regard to the compositor; only Wayland goes on
  // to the second switch.
  switch (session) {
    case Session::X11:
      return {available(), available()};
    case Session::None:
      return {with(Status::Unavailable, kNoSession, kPasteFallback),
              with(Status::Unavailable, kNoSession, kShortcutFallback)};
    case Session::Wayland:
      break;
  }
  switch (comp) {
    case Compositor::Gnome: {
      // What counts is that a version was read, not its value, so even version 0 enables the
      // feature. The two are independent: with only the shortcuts portal answering, the shortcut
      // is available and paste is not.
      const bool remote = portals && portals->remote_desktop;
      const bool shortcuts = portals && portals->global_shortcuts;
      return {remote ? available()
                     : with(Status::Unavailable, "This version of the desktop does not let apps paste for you.",
                            kPasteFallback),
              shortcuts ? available()
                        : with(Status::Unavailable,
                               "This version of the desktop does not let apps ask for a global shortcut.",
                               kShortcutFallback)};
    }
    case Compositor::Kde:
      // Portal versions are not consulted here: KDE stays Unverified even when both portals
      // answer.
      return {with(Status::Unverified,
                   unverified("a compositor integration that presses Ctrl+V in another app (the RemoteDesktop "
                              "portal, org.freedesktop.portal.RemoteDesktop), verified on this desktop"),
                   kPasteFallback),
              with(Status::Unverified,
                   unverified("a compositor integration for global shortcuts (the GlobalShortcuts portal, "
                              "org.freedesktop.portal.GlobalShortcuts), verified on this desktop"),
                   kShortcutFallback)};
    case Compositor::Other:
    case Compositor::Unknown:
      break;
  }
  return {with(Status::Unavailable,
               "Wayland does not let an app press keys in another app, and Tandrill has no supported compositor "
               "integration for automatic paste.",
               kPasteFallback),
          with(Status::Unavailable,
               "The shortcut library Tandrill uses supports X11 only, and Tandrill has no Wayland global shortcut "
               "integration.",
               kShortcutFallback)};
}

// ---------------------------------------------------------------------------
// GIO ownership.

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct SourceDestroy {
  void operator()(GSource* s) const {
    if (s) {
      // Destroying detaches the source from its context so that its callback can no longer run;
      // the unref then gives back the reference from its creation. Unref alone would leave an
      // attached timer alive in the context.
      g_source_destroy(s);
      g_source_unref(s);
    }
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// A fresh main context made the thread's default for the scope, so the
// asynchronous calls below complete here and nowhere else: the probe runs on
// a worker thread and must not touch the main loop.
class ScopedContext {
 public:
  // GIO delivers an asynchronous result to the context that was the thread's default when the call
  // began, so the push has to come before such calls. The pop must happen on the same thread,
  // which ties the object to the scope and thread that made it.
  ScopedContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ScopedContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  GMainContext* get() const { return context_; }

  // Iterates until an asynchronous call has handed over its result.
  GPtr<GAsyncResult> wait(auto start) {
    // The address of this local goes to the callback, which works because the function does not
    // return before the callback has run. There is no time limit here: the started call must be
    // one that completes, as by cancellation from a timer on this same context.
    GAsyncResult* result = nullptr;
    // The callback takes its own reference, since GIO drops its one once the callback returns; the
    // returned pointer owns it.
    start(+[](GObject*, GAsyncResult* r, gpointer out) {
      *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r));
    }, &result);
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return GPtr<GAsyncResult>(result);
  }

 private:
  GMainContext* context_;
};

}  // namespace

// ---------------------------------------------------------------------------

Environment Environment::from(const EnvView& view) {
  Environment env;
  if (auto desktops = variable(view, "XDG_CURRENT_DESKTOP")) {
    // "Foo::GNOME" gives Foo and GNOME: empty pieces are skipped and the case is kept, which is
    // why compositor() compares without regard to it.
    std::string_view rest = *desktops;
    while (true) {
      const std::size_t cut = rest.find(':');
      const std::string_view piece = base::text::unicode_trim(rest.substr(0, cut));
      if (!piece.empty()) env.desktops.emplace_back(piece);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  // These two are lower-cased because is_wayland() and compositor() compare them with lower-case
  // literals. An Environment filled in by hand has to follow the same rule.
  if (auto type = variable(view, "XDG_SESSION_TYPE")) env.session_type = detail::unicode_lower(*type);
  if (auto session = variable(view, "DESKTOP_SESSION")) env.desktop_session = detail::unicode_lower(*session);
  env.wayland_display = variable(view, "WAYLAND_DISPLAY").has_value();
  env.display = variable(view, "DISPLAY").has_value();
  return env;
}

Environment Environment::from_process() { return from(EnvView::process()); }

// WAYLAND_DISPLAY wins even when DISPLAY is set too, as it is under XWayland.
bool Environment::is_wayland() const { return wayland_display || session_type == "wayland"; }

// These names end up in the JSON of Support, so changing one changes what its readers see. With no
// default label in the switch, a compiler can point out an enumerator that was added but not
// handled.
std::string_view to_string(Session session) {
  switch (session) {
    case Session::Wayland:
      return "wayland";
    case Session::X11:
      return "x11";
    case Session::None:
      break;
  }
  return "none";
}

std::string_view to_string(Compositor compositor) {
  switch (compositor) {
    case Compositor::Gnome:
      return "gnome";
    case Compositor::Kde:
      return "kde";
    case Compositor::Other:
      return "other";
    case Compositor::Unknown:
      break;
  }
  return "unknown";
}

std::string_view to_string(Status status) {
  switch (status) {
    case Status::Available:
      return "available";
    case Status::Limited:
      return "limited";
    case Status::Unverified:
      return "unverified";
    case Status::Unavailable:
      break;
  }
  return "unavailable";
}

std::string Feature::explanation() const {
  std::string out;
  // Joins the parts that are set with single spaces, in the order reason, remedy, fallback; with
  // none set the text is empty.
  for (const auto* part : {&reason, &remedy, &fallback}) {
    if (!*part) continue;
    if (!out.empty()) out += ' ';
    out += **part;
  }
  return out;
}

base::json::Value Feature::to_json() const {
  base::json::Value v = base::json::Value::object();
  v["status"] = to_string(status);
  // Unset texts are left out instead of written as null, while "missing" is written even when it
  // is empty.
  if (reason) v["reason"] = *reason;
  v["missing"] = missing;
  if (remedy) v["remedy"] = *remedy;
  if (fallback) v["fallback"] = *fallback;
  return v;
}

base::json::Value Support::to_json() const {
  base::json::Value v = base::json::Value::object();
  v["session"] = to_string(session);
  v["compositor"] = to_string(compositor);
  v["desktop"] = desktop;
  v["xwayland"] = xwayland;
  base::json::Value t = base::json::Value::object();
  for (const auto& [name, found] : tools) t[name] = found;
  v["tools"] = std::move(t);
  // The "portals" key appears only when detect got at least one version, and inside it a portal
  // without an answer has no key.
  if (portals) {
    base::json::Value p = base::json::Value::object();
    if (portals->global_shortcuts) p["globalShortcuts"] = *portals->global_shortcuts;
    if (portals->remote_desktop) p["remoteDesktop"] = *portals->remote_desktop;
    v["portals"] = std::move(p);
  }
  v["copy"] = copy.to_json();
  v["capture"] = capture.to_json();
  v["paste"] = paste.to_json();
  v["globalShortcut"] = global_shortcut.to_json();
  return v;
}

Compositor compositor(const Environment& env) {
  // A non-empty desktop list is final. With the list holding only "Foo" and the session named
  // "gnome", the answer is Other and the session name is not looked at.
  if (!env.desktops.empty()) {
    const auto any = [&](std::string_view name) {
      return std::any_of(env.desktops.begin(), env.desktops.end(),
                         [&](const std::string& d) { return equals_ascii_ci(d, name); });
    };
    if (any("gnome")) return Compositor::Gnome;
    if (any("kde")) return Compositor::Kde;
    return Compositor::Other;
  }
  if (!env.desktop_session) return Compositor::Unknown;
  const std::string& s = *env.desktop_session;
  // Prefixes cover variants such as "gnome-classic" and "plasmawayland"; "kde" has to match whole.
  if (s.starts_with("gnome")) return Compositor::Gnome;
  if (s.starts_with("plasma") || s == "kde") return Compositor::Kde;
  return Compositor::Other;
}

bool on_path(std::string_view tool, const EnvView& env) {
  const auto path = env.get("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    const std::size_t cut = rest.find(':');
    // An empty PATH entry yields just the tool's name, so it is looked up in the current
    // directory, as shells do.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, cut)) / tool;
    struct stat st{};
    // stat follows symbolic links, so a link to a program counts and a directory of that name does
    // not. An execute bit for owner, group or others is enough; whether this process may run the
    // file is not tested.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

std::optional<std::string> session_bus_address(const EnvView& env) {
  // An address set in the environment is taken as it is. Otherwise the conventional socket is
  // tried, and only if it exists as a socket: a runtime directory /tmp/r gives
  // "unix:path=/tmp/r/bus".
  if (auto address = env.non_empty("DBUS_SESSION_BUS_ADDRESS")) return address;
  if (auto runtime = env.non_empty("XDG_RUNTIME_DIR")) {
    const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
    struct stat st{};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

std::optional<std::uint32_t> portal_version(const std::string& bus_address, std::string_view interface,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The order of these locals matters, as they are destroyed in reverse. The timer holds a bare
  // pointer to the cancellable and so has to go first, and the context must outlast the connection
  // and the calls that complete on it.
  ScopedContext context;
  GPtr<GCancellable> cancel(g_cancellable_new());
  // One deadline for connecting and for the call: a bus or portal that
  // accepts and then stays silent is given up together.
  SourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(timeout.count(), 0))));
  g_source_set_callback(
      timer.get(),
      +[](gpointer c) -> gboolean {
        // A cancelled object stays cancelled, so once the timer has fired a later step using it
        // fails as well. One firing is enough, hence the source removes itself.
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancel.get(), nullptr);
  g_source_attach(timer.get(), context.get());

  auto connected = context.wait([&](GAsyncReadyCallback cb, gpointer out) {
    // A connection of its own is opened because the address comes from the given environment,
    // which need not match the process's shared bus. The message bus flag makes GIO send the Hello
    // that a bus demands before other calls.
    g_dbus_connection_new_for_address(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel.get(), cb, out);
  });
  GError* raw_error = nullptr;
  GPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(connected.get(), &raw_error));
  // Takes ownership of the error so that it is freed; its text is not used, as any failure just
  // means no version.
  ErrorPtr connect_error(raw_error);
  if (!connection) return std::nullopt;
  // Closed before it is dropped; a private connection would otherwise keep
  // its socket until the worker notices.
  struct Closer {
    GDBusConnection* c;
    // Runs before the connection's own reference is dropped, being declared after it. A failure to
    // close is ignored, as the answer is already settled.
    ~Closer() { (void)g_dbus_connection_close_sync(c, nullptr, nullptr); }
  } closer{connection.get()};

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // This return also keeps negative numbers from the call below, where GIO reads -1 as its default
  // timeout. With 1000 ms in all and 300 spent connecting, at most 700 remain.
  if (left.count() <= 0) return std::nullopt;
  const std::string iface(interface);
  auto answered = context.wait([&](GAsyncReadyCallback cb, gpointer out) {
    // The no-auto-start flag keeps the question from launching a portal that is not running; it
    // then counts as absent. The parameter variant starts out floating and the call takes it over.
    g_dbus_connection_call(connection.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface.c_str(), "version"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(left.count()),
                           cancel.get(), cb, out);
  });
  // The old pointer now belongs to connect_error, and GIO expects an error slot to be null when a
  // call begins.
  raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(connection.get(), answered.get(), &raw_error));
  ErrorPtr call_error(raw_error);
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  // Properties.Get wraps its value in a variant, so the tuple is opened first and the boxed value
  // gets a reference of its own, released by value.
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  // The type is tested because g_variant_get_uint32 may only be used on a 32-bit unsigned value;
  // another type gives no version.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

Probes Probes::desktop() {
  return Probes{
      [](const EnvView& env, std::string_view interface) -> std::optional<std::uint32_t> {
        const auto address = session_bus_address(env);
        if (!address) return std::nullopt;
        // The qualified name is needed: inside Probes, portal_version alone would mean the member
        // of that name.
        return linux_session::portal_version(*address, interface);
      },
      [](const EnvView& env) { return linux_watch::DataControlChanges::start(env) != nullptr; },
  };
}

Support detect(const EnvView& view, const Probes& probes) {
  const Environment env = Environment::from(view);
  Support s;
  // Wayland is tested before DISPLAY, because XWayland sets DISPLAY inside a Wayland session too.
  s.session = env.is_wayland() ? Session::Wayland : env.display ? Session::X11 : Session::None;
  if (s.session == Session::Wayland) {
    Portals found;
    // A probe may be left empty; its versions then stay unset, as if the portals had not answered.
    if (probes.portal_version) {
      found.global_shortcuts = probes.portal_version(view, kGlobalShortcutsPortal);
      found.remote_desktop = probes.portal_version(view, kRemoteDesktopPortal);
    }
    if (found.global_shortcuts || found.remote_desktop) s.portals = found;
  }
  s.compositor = compositor(env);
  s.desktop = env.desktops;
  s.xwayland = s.session == Session::Wayland && env.display;
  // The results are reported only; no feature below depends on them.
  for (std::string_view tool : kTools) s.tools.emplace(tool, on_path(tool, view));
  s.copy = copy_feature(env);
  // Needs the session, compositor and portals filled in above, so it cannot move ahead of them.
  auto [paste, shortcut] = paste_and_shortcut(s.session, s.compositor, s.portals);
  s.paste = std::move(paste);
  s.global_shortcut = std::move(shortcut);
  // The watcher is made last, and only where the clipboard primitives would
  // use Wayland themselves.
  const bool watcher = clipboard_native::is_wayland(view) && probes.data_control_watcher && probes.data_control_watcher(view);
  s.capture = capture_feature(env, s.session, s.compositor, watcher);
  return s;
}

Support detect_current() { return detect(EnvView::process()); }

}  // namespace tandrill::clipboard_native::linux_session
