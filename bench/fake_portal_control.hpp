#pragma once

// The fake portal's control object (tests/support/fake-portal.py), for the
// benchmarks that run against it.

#include <gio/gio.h>

#include <expected>
#include <string>
#include <utility>

namespace tandrill::bench {

// The fake portal's control object, on a session-bus connection of this
// program's own.
class FakePortalControl {
 public:
  static std::expected<FakePortalControl, std::string> connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* c = nullptr;
    if (address) {
      c = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!c) {
      std::string text = error ? error->message : "no session bus";
      g_clear_error(&error);
      return std::unexpected("the session bus: " + text);
    }
    return FakePortalControl(c);
  }
  FakePortalControl(FakePortalControl&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  FakePortalControl(const FakePortalControl&) = delete;
  ~FakePortalControl() {
    if (c_) g_object_unref(c_);
  }

  // Calls `method` with `args` (a tuple, floating or null); its string
  // answer, or "" for none.
  std::expected<std::string, std::string> call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(c_, "app.tandrill.test.FakePortal", "/app/tandrill/test/FakePortal",
                                                  "app.tandrill.test.FakePortal", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (!reply) {
      std::string text = error ? error->message : "no reply";
      g_clear_error(&error);
      return std::unexpected(std::string(method) + ": " + text);
    }
    std::string out;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const gchar* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      out = text;
    }
    g_variant_unref(reply);
    return out;
  }

 private:
  explicit FakePortalControl(GDBusConnection* c) : c_(c) {}
  GDBusConnection* c_;
};

}  // namespace tandrill::bench
