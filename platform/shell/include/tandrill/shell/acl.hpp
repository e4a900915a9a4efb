#pragma once

// Permission manifests, capabilities and the resolved access list that every
// bridge call is checked against.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrill::shell {

using JsonValue = nlohmann::ordered_json;

// Commands are named as the bridge names them: own commands bare
// ("items_get_page"), plugin commands "plugin:<plugin>|<command>".
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Manifest {
  std::string name;  // "core:window", "fs", "__app-acl__"
  std::map<std::string, Permission, std::less<>> permissions;  // "allow-show" -> ...
};

// The program's own manifest: allow-<name>/deny-<name> for each command, with
// "_" written as "-".
Manifest app_manifest(std::span<const std::string_view> commands);
// The manifests of the shell's core plugins and of the plugins it knows.
std::vector<Manifest> shell_manifests();

struct PermissionGrant {
  std::string identifier;            // "core:window:allow-show", "allow-items-get-page"
  std::vector<JsonValue> allow;      // scope values, e.g. {"path": "$APPDATA/clipboard/**"}
  std::vector<JsonValue> deny;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;  // literal labels
  std::vector<PermissionGrant> permissions;
};

struct Scope {
  std::vector<JsonValue> allow;
  std::vector<JsonValue> deny;
};

struct AccessEntry {
  std::string window;                 // the label it admits (exact match)
  std::optional<std::size_t> scope;   // index into AccessList::scopes()
};

class AccessList {
 public:
  // Resolves the capabilities against the manifests. Errors: an unknown
  // permission identifier, a window pattern that is not a literal label.
  static std::expected<AccessList, std::string> resolve(std::span<const Manifest> manifests,
                                                        std::span<const Capability> capabilities);

  // The scopes of the entries that admit a call of `command` from `window`;
  // none when the call is refused. Only local calls can match: no entry
  // admits a remote origin.
  std::optional<std::vector<const Scope*>> check(std::string_view command,
                                                 std::string_view window, bool local) const;

  const std::map<std::string, std::vector<AccessEntry>, std::less<>>& allowed() const {
    return allowed_;
  }
  const std::map<std::string, std::vector<AccessEntry>, std::less<>>& denied() const {
    return denied_;
  }
  const std::vector<Scope>& scopes() const { return scopes_; }
  // The commands that `window` may call.
  std::vector<std::string> commands_for(std::string_view window) const;

 private:
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied_;
  std::vector<Scope> scopes_;
};

// Refuses glob characters: capabilities name windows by their exact label.
bool is_literal_label(std::string_view pattern);

}  // namespace tandrill::shell
