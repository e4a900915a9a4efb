#include "commands/system_access.hpp"

#include <array>
#include <memory>

#include "portal_paste/portal_paste.hpp"
#include "portal_shortcuts/portal_shortcuts.hpp"
#include "tandrill/base/pool.hpp"

namespace tandrill::commands {

namespace json = base::json;

namespace {

constexpr std::array<std::string_view, 1> kSetupPermissionWords = {"autoPaste"};

// The body runs on the blocking pool and its result answers the command.
template <class Body>
void run_blocking(shell::Invocation inv, Body body) {
  auto moved = std::make_shared<shell::Invocation>(std::move(inv));
  (void)base::pool::blocking_pool().submit([moved, body = std::move(body)]() mutable {
    auto reply = body();
    if (reply)
      moved->resolve(*reply);
    else
      moved->reject(shell::Value(reply.error()));
  });
}

}  // namespace

json::Value to_json(const SystemAccess& access) {
  json::Value out = json::Value::object();
  out["loginItem"] = std::string(access.login_item);
  out["pasteAccess"] = std::string(access.paste_access);
  out["screenRecordingAccess"] = std::string(access.screen_recording_access);
  out["assignedShortcut"] = access.assigned_shortcut ? json::Value(*access.assigned_shortcut) : json::Value(nullptr);
  return out;
}

json::Result<SetupPermission> read_setup_permission(const json::Node& n) {
  auto index = json::read_unit_variant(n, kSetupPermissionWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return SetupPermission::AutoPaste;
}

SystemAccessBindings program_system_access_bindings() {
  SystemAccessBindings b;
  b.environment = [] { return clipboard_native::linux_session::Environment::from_process(); };
  b.paste_allowed = [] { return portal_paste::allowed(); };
  b.ask_paste = [] { return portal_paste::ask(); };
  b.assigned_shortcut = [] { return portal_shortcuts::assigned_keys(); };
  return b;
}

SystemAccess get_system_access(const SystemAccessBindings& b) {
  SystemAccess access;
  if (b.environment().is_wayland()) access.paste_access = b.paste_allowed() ? kGranted : kNeedsConsent;
  access.assigned_shortcut = b.assigned_shortcut();
  return access;
}

void register_system_access_commands(CommandRouter& router, SystemAccessBindings bindings) {
  auto b = std::make_shared<const SystemAccessBindings>(std::move(bindings));
  router.register_handler("get_system_access", [b](shell::Invocation inv) {
    run_blocking(std::move(inv), [b]() -> std::expected<shell::Value, std::string> {
      return to_json(get_system_access(*b));
    });
  });
  router.register_handler("request_setup_access", [b](shell::Invocation inv) {
    auto permission = json::required_arg(inv.json(), "permission", read_setup_permission);
    if (!permission) {
      inv.reject(shell::Value(permission.error()));
      return;
    }
    run_blocking(std::move(inv), [b]() -> std::expected<shell::Value, std::string> {
      // autoPaste is the only permission there is.
      auto asked = b->ask_paste();
      if (!asked) return std::unexpected(asked.error());
      return shell::Value(nullptr);
    });
  });
}

}  // namespace tandrill::commands
