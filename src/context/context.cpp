#include "context/context.hpp"

#include "commands/router.hpp"
#include "context/generated_data.hpp"
#include "tandrill/base/app.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/shell/acl.hpp"

namespace tandrill::context {

namespace json = base::json;

shell::WindowSettings main_window() {
  shell::WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Tandrill";
  w.inner_size = {360, 520};
  w.resizable = false;
  w.visible = false;
  w.always_on_top = true;
  return w;
}

namespace {

std::string substitute(std::string text, const Deployment& d) {
  const std::pair<std::string_view, const std::string*> vars[] = {
      {"{serviceOrigin}", &d.service_origin}, {"{siteOrigin}", &d.site_origin},
      {"{changeFeedUrl}", &d.change_feed_url}, {"{storageBucket}", &d.storage_bucket},
      {"{storageRegion}", &d.storage_region}, {"{storageDomain}", &d.storage_domain},
  };
  for (const auto& [name, value] : vars)
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value->size()))
      text.replace(at, name.size(), *value);
  return text;
}

std::expected<std::vector<shell::Capability>, std::string> capabilities(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected("capabilities: " + doc.error().to_string());
  const auto& root = *doc;
  if (!root.is_object() || !root.contains("capabilities") || !root["capabilities"].is_array())
    return std::unexpected(std::string("capabilities: expected an object with a `capabilities` list"));
  std::vector<shell::Capability> out;
  for (const auto& c : root["capabilities"]) {
    if (!c.is_object() || !c.contains("identifier") || !c["identifier"].is_string())
      return std::unexpected(std::string("capabilities: every capability needs an identifier"));
    shell::Capability cap;
    cap.identifier = c["identifier"].get<std::string>();
    if (c.contains("description") && c["description"].is_string()) cap.description = c["description"];
    if (!c.contains("windows") || !c["windows"].is_array())
      return std::unexpected("capability `" + cap.identifier + "`: expected a `windows` list");
    for (const auto& w : c["windows"]) {
      if (!w.is_string()) return std::unexpected("capability `" + cap.identifier + "`: a window is not a string");
      cap.windows.push_back(w.get<std::string>());
    }
    if (!c.contains("permissions") || !c["permissions"].is_array())
      return std::unexpected("capability `" + cap.identifier + "`: expected a `permissions` list");
    for (const auto& p : c["permissions"]) {
      shell::PermissionGrant g;
      if (p.is_string()) {
        g.identifier = p.get<std::string>();
      } else if (p.is_object() && p.contains("identifier") && p["identifier"].is_string()) {
        g.identifier = p["identifier"].get<std::string>();
        if (p.contains("allow")) g.allow.assign(p["allow"].begin(), p["allow"].end());
        if (p.contains("deny")) g.deny.assign(p["deny"].begin(), p["deny"].end());
      } else {
        return std::unexpected("capability `" + cap.identifier + "`: a permission is neither a name nor an object");
      }
      cap.permissions.push_back(std::move(g));
    }
    out.push_back(std::move(cap));
  }
  return out;
}

}  // namespace

std::string error_reporting_origin(const Deployment& d) {
  // The front end's rule: http(s), a key as the user part, a host, and a path
  // ending in the project's digits.
  auto url = base::url::parse(d.error_reporting_endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return {};
  if (url->username.empty() || !url->host || url->host->empty() || url->path.empty()) return {};
  const auto& project = url->path.back();
  if (project.empty() || project.find_first_not_of("0123456789") != std::string::npos) return {};
  for (std::size_t i = 0; i + 1 < url->path.size(); ++i)
    if (url->path[i].empty()) return {};
  auto origin = url->origin();
  return origin == d.service_origin ? std::string() : origin;
}

std::expected<std::vector<shell::CspDirective>, std::string> policy(std::string_view csp_json,
                                                                    std::string_view which,
                                                                    const Deployment& d) {
  auto doc = json::parse(csp_json);
  if (!doc) return std::unexpected("content security policy: " + doc.error().to_string());
  auto it = doc->find(std::string(which));
  if (it == doc->end() || !it->is_object())
    return std::unexpected("content security policy: no `" + std::string(which) + "` table");
  std::vector<shell::CspDirective> out;
  const auto reporting = error_reporting_origin(d);
  for (const auto& [name, sources] : it->items()) {
    shell::CspDirective dir{name, {}};
    if (!sources.is_array()) return std::unexpected("content security policy: `" + name + "` is not a list");
    for (const auto& s : sources) {
      if (!s.is_string()) return std::unexpected("content security policy: `" + name + "` holds a non-string");
      if (s.get<std::string>() == "{errorReportingOrigin}") {
        // Only an endpoint elsewhere than the service needs a source of its own.
        if (!reporting.empty()) dir.sources.push_back(reporting);
        continue;
      }
      dir.sources.push_back(substitute(s.get<std::string>(), d));
    }
    out.push_back(std::move(dir));
  }
  return out;
}

const Deployment& deployment() {
  static const Deployment d{
      std::string(generated::kServiceOrigin), std::string(generated::kSiteOrigin),
      std::string(generated::kChangeFeedUrl), std::string(generated::kStorageBucket),
      std::string(generated::kStorageRegion), std::string(generated::kStorageDomain),
      std::string(generated::kUpdateHost),    std::string(generated::kErrorReportingEndpoint),
  };
  return d;
}

base::json::Value updater_entry() {
  return base::json::Value{{"endpoints", base::json::Value::array({deployment().update_host + "/updater/linux/latest.json"})},
                      {"pubkey", std::string(generated::kUpdatePubkey)},
                      {"requireSignedVersion", true}};
}

std::uint64_t update_max_bytes() { return generated::kUpdateMaxBytes; }

Sources built_in() {
  Sources s;
  s.version = std::string(base::kVersion);
  s.development_url = "http://localhost:1420/";
  s.capabilities = std::string(generated::kCapabilities);
  s.csp = std::string(generated::kCsp);
  s.deployment = deployment();
  s.assets = &generated::pages();
  s.icon = generated::icon();
  return s;
}

std::expected<shell::Context, std::string> build(const Sources& src) {
  if (!shell::is_semantic_version(src.version))
    return std::unexpected("the version `" + src.version + "` is not a semantic version");
  auto dev = base::url::parse(src.development_url);
  if (!dev || (dev->scheme != "http" && dev->scheme != "https"))
    return std::unexpected("the development URL `" + src.development_url + "` is not an http URL");
  // The development policy is checked like the real one but never served:
  // every build shows the embedded pages.
  if (auto devpolicy = policy(src.csp, "development", src.deployment); !devpolicy)
    return std::unexpected(devpolicy.error());
  auto csp = policy(src.csp, "production", src.deployment);
  if (!csp) return std::unexpected(csp.error());

  auto caps = capabilities(src.capabilities);
  if (!caps) return std::unexpected(caps.error());
  auto names = commands::command_names();
  auto manifests = shell::shell_manifests();
  manifests.push_back(shell::app_manifest(names));
  auto acl = shell::AccessList::resolve(manifests, *caps);
  if (!acl) return std::unexpected(acl.error());

  shell::Context ctx;
  ctx.product_name = std::string(base::kProductName);
  ctx.identifier = std::string(base::kAppId);
  ctx.package = {std::string(base::kProductName), src.version};
  ctx.windows = {main_window()};
  ctx.csp = std::move(*csp);
  ctx.acl = std::move(*acl);
  if (src.assets) ctx.assets = *src.assets;
  ctx.default_icon = src.icon;
  for (auto n : names) ctx.own_commands.emplace_back(n);
  return ctx;
}

std::expected<shell::Context, std::string> build() { return build(built_in()); }

}  // namespace tandrill::context
