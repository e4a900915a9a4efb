#pragma once

// The program's compiled-in context: identity, the one configured window, the
// page policy, the access list and the page table.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tandrill/base/json.hpp"
#include "tandrill/shell/context.hpp"

namespace tandrill::context {

// The deployment settings the build was configured with.
struct Deployment {
  std::string service_origin;   // https://...
  std::string site_origin;      // https://...
  std::string change_feed_url;  // wss://...
  std::string storage_bucket;
  std::string storage_region;
  std::string storage_domain;   // the object-storage service's domain
  std::string update_host;
  // Where the front end sends error reports; anything but a valid endpoint is off.
  std::string error_reporting_endpoint;
};

// The origin that connect-src must add for the error-reporting endpoint: empty
// when the endpoint is not valid (reporting is off) or is on the service's origin.
std::string error_reporting_origin(const Deployment& d);
const Deployment& deployment();

// The updater plugin's built-in entry: {"endpoints": [<update host>
// "/updater/linux/latest.json"], "pubkey": the signing key's base64 text
// (empty when the build has none), "requireSignedVersion": true}.
base::json::Value updater_entry();
// The largest update image the updater accepts (TANDRILL_UPDATE_MAX_BYTES).
std::uint64_t update_max_bytes();

// What the context is built from; built_in() is the program's own.
struct Sources {
  std::string version;
  std::string development_url;
  std::string capabilities;  // capabilities.json
  std::string csp;           // csp.json
  Deployment deployment;
  const shell::AssetTable* assets = nullptr;
  std::optional<shell::Icon> icon;
};
Sources built_in();

// The main window's configured settings.
shell::WindowSettings main_window();

// The directives with the deployment values put in.
std::expected<std::vector<shell::CspDirective>, std::string> policy(std::string_view csp_json,
                                                                    std::string_view which,
                                                                    const Deployment& d);

// Resolves and validates: a bad version or development URL, an unknown
// permission identifier or a window pattern that is not a literal label is
// an error.
std::expected<shell::Context, std::string> build(const Sources& sources);
std::expected<shell::Context, std::string> build();

}  // namespace tandrill::context
