// One instance per session: the first owns "<identifier>.SingleInstance" on
// the session bus; a later launch hands its command line over and exits.

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

#include "tandrill/base/log.hpp"
#include "tandrill/shell/plugins.hpp"

namespace tandrill::shell::single_instance {

namespace {

constexpr const char* kPath = "/org/SingleInstance/DBus";
constexpr const char* kInterface = "org.SingleInstance.DBus";
// The argument types must agree with the "(as&s)" that on_call unpacks and the "(ass)" that
// claim_or_forward packs.
constexpr const char* kXml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
const base::log::Logger kLog{"tandrill::single_instance"};

// Shared by the bus callback, the plugin's hook and release, under the mutex. The connection is
// set only while this process holds the name; callback and app arrive separately, when the
// plugin's hook runs.
struct State {
  std::mutex mutex;
  GDBusConnection* connection = nullptr;
  std::string name;
  guint registration = 0;
  Callback callback;
  std::optional<App> app;
};
State& state() {
  static State s;
  return s;
}

// Takes ownership of the error and frees it; null is allowed.
std::string take_error(GError* e) {
  std::string m = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return m;
}

// Receives the command line of a later launch and passes it to the callback on the main thread.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string_view(method) != "ExecuteCallback") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  std::vector<std::string> argv;
  GVariantIter* iter = nullptr;
  const char* cwd = nullptr;
  // "&s" lends pointers into the parameters, while the iterator is ours to free. Both the
  // arguments and the directory are copied before the reply, which gives up the invocation that
  // the parameters belong to.
  g_variant_get(params, "(as&s)", &iter, &cwd);
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string dir = cwd ? cwd : "";
  // Reply first: the later launch must not wait for the work.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A call that comes before the plugin's hook has run, or after release, has been answered but
  // goes no further.
  if (!s.app || !s.callback) return;
  App app = *s.app;
  Callback cb = s.callback;
  app.run_on_main([app, cb, argv = std::move(argv), dir]() mutable { cb(app, std::move(argv), std::move(dir)); });
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

// True means another process holds the name and the caller should exit, even if forwarding failed.
// False means carry on launching, either as the owner of the name or because the bus could not be
// used.
bool claim_or_forward(const std::string& identifier, const std::vector<std::string>& argv) {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address &&
                                                                     !g_dbus_is_address(address)) {
    kLog.warn(std::string("single-instance: invalid D-Bus session address, launching normally: ") +
              "not a D-Bus address: " + address);
    return false;
  }
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    kLog.warn("single-instance: D-Bus session bus unavailable, launching normally: " + take_error(error));
    return false;
  }
  // GIO's shared session connection would otherwise end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  std::string name = identifier + ".SingleInstance";

  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The object is registered before the name is requested, so that a launch which finds the name
  // taken also finds something to call.
  guint registration = g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &kVTable,
                                                         nullptr, nullptr, &error);
  g_dbus_node_info_unref(info);
  if (!registration) {
    kLog.warn("single-instance: D-Bus session bus unavailable, launching normally: " + take_error(error));
    g_object_unref(connection);
    return false;
  }
  // Without queueing: a later launch must see the name taken, not wait in line.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (!reply) {
    kLog.warn("single-instance: D-Bus session bus unavailable, launching normally: " + take_error(error));
    g_dbus_connection_unregister_object(connection, registration);
    g_object_unref(connection);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // In the D-Bus protocol 1 means the name is now ours and 4 that it already was. The reference to
  // the connection moves into the state, where release gives it up.
  if (result == 1 || result == 4) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.connection = connection;
    s.name = name;
    s.registration = registration;
    return false;
  }
  // The name belongs to another process, so this one has no calls to serve and becomes the sender.
  g_dbus_connection_unregister_object(connection, registration);

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : argv) g_variant_builder_add(&args, "s", a.c_str());
  char* cwd = g_get_current_dir();
  // Waits for the running instance's reply, which on_call sends before it starts the work.
  // g_variant_new consumes the builder, so it needs no clearing.
  GVariant* forwarded = g_dbus_connection_call_sync(connection, name.c_str(), kPath, kInterface, "ExecuteCallback",
                                                    g_variant_new("(ass)", &args, cwd), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_free(cwd);
  if (forwarded)
    g_variant_unref(forwarded);
  else
    kLog.error("failed to forward arguments to the running instance: " + take_error(error));
  // The caller is about to exit, so what is still buffered must go out now.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return true;
}

// Handles no commands; its hook stores the callback and the app for on_call. A call forwarded
// earlier than that is dropped.
Plugin plugin(Callback callback) {
  return Plugin{"single-instance", [](Invocation&) { return false; },
                [callback = std::move(callback)](App& app) {
                  auto& s = state();
                  std::lock_guard lock(s.mutex);
                  s.callback = callback;
                  s.app = app;
                }};
}

// Gives up the name so that a later launch can become the first instance. Does nothing if the name
// was never claimed or has been released already.
void release() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.connection) return;
  GVariant* r = g_dbus_connection_call_sync(s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", s.name.c_str()),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_dbus_connection_unregister_object(s.connection, s.registration);
  g_dbus_connection_flush_sync(s.connection, nullptr, nullptr);
  g_object_unref(s.connection);
  // Marks the name as released, so a second call returns early; with the app gone too, a late
  // on_call finds nothing to run.
  s.connection = nullptr;
  s.app.reset();
}

}  // namespace tandrill::shell::single_instance
