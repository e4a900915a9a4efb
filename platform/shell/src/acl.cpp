/*
 * Turns permission manifests and capabilities into per-command tables of windows, then answers
 * from those tables whether a window may run a command. `app_manifest` and `shell_manifests` map
 * permission names to command strings; `AccessList::resolve` looks up each capability's grants in
 * them and files one entry per command and window, allowed and denied apart. `check` reads these
 * tables, a denial outweighing any allowance, and `commands_for` relies on it to list what a
 * window can use.
 */
#include "tandrill/shell/acl.hpp"

#include <algorithm>
#include <set>

namespace tandrill::shell {

namespace {

// Only permission names are hyphenated; the command strings keep their underscores. In
// "core:event", "emit_to" gives the permission "allow-emit-to", which holds the command
// "plugin:event|emit_to".
std::string kebab(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A manifest whose permissions are allow-/deny-<command> for each command.
Manifest per_command(std::string name, std::string_view plugin,
                     std::initializer_list<std::string_view> commands) {
  Manifest m{std::move(name), {}};
  for (auto c : commands) {
    std::string bridge = "plugin:" + std::string(plugin) + "|" + std::string(c);
    m.permissions["allow-" + kebab(c)].allow.push_back(bridge);
    m.permissions["deny-" + kebab(c)].deny.push_back(bridge);
  }
  return m;
}

// Adds one permission that allows several commands at once, so a single grant of "updater:default"
// covers all four updater commands.
void add_set(Manifest& m, std::string_view set, std::string_view plugin,
             std::initializer_list<std::string_view> commands) {
  auto& p = m.permissions[std::string(set)];
  for (auto c : commands) p.allow.push_back("plugin:" + std::string(plugin) + "|" + std::string(c));
}

}  // namespace

// The program's own commands carry no "plugin:" prefix. The manifest name must stay equal to the
// one `resolve` assumes for a grant without a colon.
Manifest app_manifest(std::span<const std::string_view> commands) {
  Manifest m{"__app-acl__", {}};
  for (auto c : commands) {
    m.permissions["allow-" + kebab(c)].allow.emplace_back(c);
    m.permissions["deny-" + kebab(c)].deny.emplace_back(c);
  }
  return m;
}

std::vector<Manifest> shell_manifests() {
  std::vector<Manifest> out;
  out.push_back(Manifest{"core", {}});
  out.push_back(per_command("core:app", "app", {"name", "version", "identifier"}));
  out.push_back(per_command("core:event", "event", {"listen", "unlisten", "emit", "emit_to"}));
  out.push_back(per_command("core:image", "image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  out.push_back(per_command("core:menu", "menu", {"new", "append", "popup", "remove"}));
  out.push_back(per_command("core:path", "path",
                            {"resolve_directory", "join", "normalize", "resolve", "dirname",
                             "basename", "extname", "is_absolute"}));
  out.push_back(per_command("core:resources", "resources", {"close"}));
  out.push_back(per_command("core:tray", "tray", {"new", "set_icon", "set_menu", "set_tooltip"}));
  out.push_back(per_command("core:webview", "webview", {"print", "set_webview_zoom", "webview_close"}));
  out.push_back(per_command("core:window", "window",
                            {"close", "destroy", "show", "hide", "is_visible", "is_focused",
                             "set_always_on_top", "start_dragging", "set_focus", "set_size",
                             "set_position", "inner_size", "outer_size", "minimize", "unminimize",
                             "maximize", "set_title", "scale_factor", "current_monitor",
                             "primary_monitor", "available_monitors", "cursor_position"}));
  out.push_back(per_command("dialog", "dialog", {"open", "save", "message", "ask", "confirm"}));
  out.push_back(per_command("fs", "fs",
                            {"exists", "mkdir", "remove", "rename", "copy_file", "read_file",
                             "read_text_file", "write_file", "write_text_file", "read_dir", "open",
                             "write", "read", "stat", "truncate"}));
  // Writing a file through a handle needs its open and write commands too.
  {
    // `out.back()` is the fs manifest only until the next `push_back`, which may also move the
    // elements and leave this reference dangling.
    auto& fs = out.back();
    auto& w = fs.permissions["allow-write-file"];
    w.allow.push_back("plugin:fs|open");
    w.allow.push_back("plugin:fs|write");
  }
  out.push_back(per_command("global-shortcut", "global-shortcut",
                            {"register", "unregister", "is_registered", "unregister_all"}));
  out.push_back(per_command("log", "log", {"log"}));
  out.push_back(per_command("oauth", "oauth", {"start", "cancel"}));
  out.push_back(per_command("opener", "opener", {"open_url", "open_path", "reveal_item_in_dir"}));
  out.push_back(per_command("os", "os",
                            {"platform", "arch", "version", "family", "os_type", "locale",
                             "hostname", "exe_extension"}));
  out.push_back(per_command("updater", "updater", {"check", "download", "install", "download_and_install"}));
  add_set(out.back(), "default", "updater", {"check", "download", "install", "download_and_install"});
  return out;
}

// `check` compares labels for equality, so a wildcard would never match a window; `resolve` turns
// such patterns into an error instead.
bool is_literal_label(std::string_view pattern) {
  if (pattern.empty()) return false;
  return pattern.find_first_of("*?[]{}!\\") == std::string_view::npos;
}

// Stops at the first bad label or unknown permission and returns only the error, so a partly
// filled list never reaches the caller.
std::expected<AccessList, std::string> AccessList::resolve(std::span<const Manifest> manifests,
                                                           std::span<const Capability> capabilities) {
  AccessList list;
  for (const auto& cap : capabilities) {
    for (const auto& w : cap.windows)
      if (!is_literal_label(w))
        return std::unexpected("capability `" + cap.identifier + "`: window pattern `" + w +
                               "` is not a literal label");
    for (const auto& grant : cap.permissions) {
      // The last colon splits the identifier, since manifest names may hold one themselves:
      // "core:window:allow-close" is "allow-close" in "core:window". Without a colon the whole
      // text is a permission of the program's own manifest.
      auto colon = grant.identifier.rfind(':');
      std::string manifest = colon == std::string::npos ? "__app-acl__" : grant.identifier.substr(0, colon);
      std::string perm = colon == std::string::npos ? grant.identifier : grant.identifier.substr(colon + 1);
      auto m = std::find_if(manifests.begin(), manifests.end(),
                            [&](const Manifest& x) { return x.name == manifest; });
      if (m == manifests.end())
        return std::unexpected("capability `" + cap.identifier + "`: unknown permission `" +
                               grant.identifier + "`");
      auto p = m->permissions.find(perm);
      if (p == m->permissions.end())
        return std::unexpected("capability `" + cap.identifier + "`: unknown permission `" +
                               grant.identifier + "`");
      // An index rather than a pointer, because `scopes_` can reallocate as later grants add to
      // it. Every command and window of this grant shares the one scope; a grant with neither
      // allow nor deny values stores none.
      std::optional<std::size_t> scope;
      if (!grant.allow.empty() || !grant.deny.empty()) {
        scope = list.scopes_.size();
        list.scopes_.push_back(Scope{grant.allow, grant.deny});
      }
      for (const auto& w : cap.windows) {
        for (const auto& c : p->second.allow) list.allowed_[c].push_back(AccessEntry{w, scope});
        for (const auto& c : p->second.deny) list.denied_[c].push_back(AccessEntry{w, scope});
      }
    }
  }
  return list;
}

// No value means refused; an empty vector means allowed with no scope attached, so callers must
// tell the two apart. The pointers lead into this list's `scopes_` and must not outlive it.
std::optional<std::vector<const Scope*>> AccessList::check(std::string_view command,
                                                           std::string_view window,
                                                           bool local) const {
  if (!local) return std::nullopt;
  // Denials come first and cover the whole command for that window, whatever scope their grant
  // carried.
  if (auto d = denied_.find(command); d != denied_.end())
    for (const auto& e : d->second)
      if (e.window == window) return std::nullopt;
  auto a = allowed_.find(command);
  if (a == allowed_.end()) return std::nullopt;
  std::vector<const Scope*> scopes;
  bool matched = false;
  // Goes through all entries instead of stopping at the first match, as several grants may allow
  // the same command to one window and each can add its scope.
  for (const auto& e : a->second) {
    if (e.window != window) continue;
    matched = true;
    if (e.scope) scopes.push_back(&scopes_[*e.scope]);
  }
  // `scopes` being empty can't decide this, since a matching grant may have no scope.
  if (!matched) return std::nullopt;
  return scopes;
}

// Asks `check` for each allowed command so that denied ones drop out, and answers as for a local
// caller.
std::vector<std::string> AccessList::commands_for(std::string_view window) const {
  std::vector<std::string> out;
  for (const auto& [cmd, entries] : allowed_)
    if (check(cmd, window, true)) out.push_back(cmd);
  return out;
}

}  // namespace tandrill::shell
