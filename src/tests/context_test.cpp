// The program's resolved access list, page policy and page table.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "commands/router.hpp"
#include "context/context.hpp"

using namespace tandrill;
namespace fs = std::filesystem;

namespace {

const shell::Context& ctx() {
  static const shell::Context c = [] {
    auto r = context::build();
    if (!r) {
      ADD_FAILURE() << r.error();
      return shell::Context{};
    }
    return std::move(*r);
  }();
  return c;
}

bool passes(std::string_view cmd, std::string_view window) {
  return ctx().acl.check(cmd, window, true).has_value();
}

const std::set<std::string> kOverlay{"screenshot_editor_session", "present_screenshot_capture", "screenshot_choice",
                                     "end_screenshot_capture"};
const std::set<std::string> kEditorOnly{"focused_editor_request"};

}  // namespace

TEST(AccessList, EachWindowGetsExactlyItsGrants) {
  int own_main = 0;
  for (auto name : commands::command_names()) {
    std::string n(name);
    bool main_grant = !kOverlay.contains(n) && !kEditorOnly.contains(n);
    if (n == "end_screenshot_capture") main_grant = true;
    EXPECT_EQ(passes(n, "main"), main_grant) << n;
    EXPECT_EQ(passes(n, "screenshot"), kOverlay.contains(n)) << n;
    EXPECT_EQ(passes(n, "focused-editor"), kEditorOnly.contains(n)) << n;
    EXPECT_FALSE(ctx().acl.check(n, "main", false)) << n << " from a remote origin";
    own_main += main_grant;
  }
  EXPECT_EQ(own_main, 69);
  for (const char* c : {"plugin:event|listen", "plugin:event|unlisten"}) EXPECT_TRUE(passes(c, "focused-editor")) << c;
  for (const char* c : {"plugin:window|close", "plugin:fs|read_dir"})
    for (const char* w : {"main", "screenshot", "focused-editor", "settings"}) EXPECT_FALSE(passes(c, w)) << c << " " << w;
  for (const auto& [cmd, entries] : ctx().acl.allowed()) EXPECT_FALSE(ctx().acl.check(cmd, "main", false)) << cmd;

  // The counts come from the list itself.
  auto main = ctx().acl.commands_for("main");
  auto plugins = std::count_if(main.begin(), main.end(), [](const std::string& c) { return c.starts_with("plugin:"); });
  EXPECT_EQ(main.size(), 95u);
  EXPECT_EQ(plugins, 26);
  EXPECT_EQ(ctx().acl.commands_for("screenshot").size(), 4u);
  EXPECT_EQ(ctx().acl.commands_for("focused-editor").size(), 3u);
}

TEST(AccessList, PluginGrantsCarryTheirScopes) {
  auto paths = [](std::string_view cmd) {
    std::vector<std::string> out;
    auto scopes = ctx().acl.check(cmd, "main", true);
    if (!scopes) return out;
    for (const auto* s : *scopes)
      for (const auto& v : s->allow) out.push_back(v.contains("path") ? v["path"] : v["url"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths("plugin:fs|exists"),
            (V{"$APPDATA/clipboard", "$APPDATA/clipboard/**", "$APPCACHE/drag-out", "$APPCACHE/drag-out/**"}));
  EXPECT_EQ(paths("plugin:fs|read_file"), (V{"$APPDATA/clipboard/**"}));
  EXPECT_EQ(paths("plugin:fs|write"), (V{"$APPDATA/clipboard/**"}));
  EXPECT_EQ(paths("plugin:opener|open_url"), (V{"https://**", "http://localhost:3002/**", "mailto:*"}));
  EXPECT_EQ(paths("plugin:app|version"), V{});
  EXPECT_TRUE(passes("plugin:updater|download_and_install", "main"));
  EXPECT_TRUE(passes("plugin:resources|close", "main"));
}

TEST(Context, ValidationRefusesBadInput) {
  auto base = context::built_in();
  struct Case {
    const char* what;
    std::function<void(context::Sources&)> change;
    const char* needle;
  } cases[] = {
      {"bad version", [](auto& s) { s.version = "0.0"; }, "not a semantic version"},
      {"bad development URL", [](auto& s) { s.development_url = "localhost:1420"; }, "development URL"},
      {"unknown permission", [](auto& s) { s.capabilities.replace(s.capabilities.find("allow-hide-window"), 17, "allow-hide-windoe"); },
       "allow-hide-windoe"},
      {"glob label", [](auto& s) { s.capabilities.replace(s.capabilities.find("\"focused-editor\""), 16, "\"focused-*\""); },
       "literal"},
      {"malformed capabilities", [](auto& s) { s.capabilities += "}"; }, "capabilities"},
  };
  ASSERT_TRUE(context::build(base)) << "the built-in sources pass";
  for (const auto& c : cases) {
    auto s = base;
    c.change(s);
    auto r = context::build(s);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(Context, IdentityAndMainWindow) {
  EXPECT_EQ(ctx().product_name, "tandrill");
  EXPECT_EQ(ctx().identifier, "app.tandrill.desktop");
  EXPECT_EQ(ctx().package.version, "0.0.54");
  ASSERT_EQ(ctx().windows.size(), 1u);
  const auto& w = ctx().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tandrill");
  EXPECT_EQ(w.inner_size, (shell::LogicalSize{360, 520}));
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.always_on_top);
  ASSERT_TRUE(ctx().default_icon);
  EXPECT_EQ(ctx().default_icon->width, 512u);
  EXPECT_EQ(ctx().default_icon->height, 512u);
  EXPECT_EQ(ctx().default_icon->rgba.size(), 1'048'576u);
  EXPECT_EQ(ctx().own_commands.size(), 73u);
}

TEST(Context, CspHeaderHasTheNineDirectivesWithDeploymentValuesAndHashes) {
  const auto& d = context::deployment();
  std::string hashes;
  for (const auto& h : ctx().assets.script_hashes()) hashes += " " + h;
  std::string expected =
      "base-uri 'none'; "
      "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost " + d.service_origin + " " + d.site_origin +
      "/api/link-preview " + d.change_feed_url + "; "
      "default-src 'self'; "
      "font-src 'self' data:; "
      "frame-ancestors 'none'; "
      "img-src 'self' asset: http://asset.localhost https://asset.localhost blob: data: "
      "https://" + d.storage_bucket + ".s3." + d.storage_region + "." + d.storage_domain +
      " https://s3." + d.storage_region + "." + d.storage_domain + "/" + d.storage_bucket + "/" +
      " https://" + d.storage_bucket + ".s3." + d.storage_domain +
      " https://s3." + d.storage_domain + "/" + d.storage_bucket + "/; "
      "object-src 'none'; "
      "script-src 'self'" + hashes + "; "
      "style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(shell::csp_header(ctx().csp, ctx().assets.script_hashes()), expected);
  auto dev = context::policy(context::built_in().csp, "development", d);
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->size(), 9u);
  EXPECT_EQ((*dev)[1].sources[4], "http://127.0.0.1:*");
  EXPECT_EQ((*dev)[7].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(Context, ErrorReportingEndpointElsewhereAddsItsOriginToConnectSrc) {
  // endpoint → the source connect-src gains (empty: none)
  const std::pair<std::string, std::string> cases[] = {
      {"https://key@reports.example:8443/a/77", "https://reports.example:8443"},
      {"https://key@reports.example/1", "https://reports.example"},
      {"disabled", ""},
      {"", ""},
      {"https://reports.example/1", ""},
      {"ftp://key@reports.example/1", ""},
      {"https://key@reports.example/abc", ""},
      {"https://key@reports.example/", ""},
  };
  for (const auto& [endpoint, added] : cases) {
    auto d = context::deployment();
    d.service_origin = "https://api.example";
    d.error_reporting_endpoint = endpoint;
    for (const char* table : {"production", "development"}) {
      auto p = context::policy(context::built_in().csp, table, d);
      ASSERT_TRUE(p) << endpoint;
      const auto& connect = (*p)[1];
      ASSERT_EQ(connect.name, "connect-src");
      EXPECT_EQ(connect.sources.back() == added, !added.empty()) << endpoint << " " << table;
      for (const auto& s : connect.sources) EXPECT_EQ(s.find("{errorReportingOrigin}"), std::string::npos) << endpoint;
    }
  }
  auto d = context::deployment();
  d.service_origin = "https://api.example";
  d.error_reporting_endpoint = "https://key@api.example/42";
  EXPECT_EQ(context::error_reporting_origin(d), "") << "the service's own origin adds nothing";
  d.error_reporting_endpoint = "https://key@api.example:444/42";
  EXPECT_EQ(context::error_reporting_origin(d), "https://api.example:444");
}

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_source(const std::string& bytes) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 d[32];
  gsize n = 32;
  g_checksum_get_digest(c, d, &n);
  g_checksum_free(c);
  gchar* b = g_base64_encode(d, n);
  std::string out = "'sha256-" + std::string(b) + "'";
  g_free(b);
  return out;
}

}  // namespace

TEST(PageTable, HoldsTheFrontEndBuildAndItsScriptHashes) {
  const fs::path dist = TANDRILL_WEB_DIST;
  std::size_t files = 0;
  std::set<std::string> hashes;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string key = "/" + e.path().lexically_relative(dist).generic_string();
    auto got = ctx().assets.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read(e.path())) << key;
    if (e.path().extension() == ".js") hashes.insert(sha256_source(*got));
  }
  EXPECT_EQ(ctx().assets.entries().size(), files);
  EXPECT_FALSE(hashes.empty());
  EXPECT_EQ(std::set<std::string>(ctx().assets.script_hashes().begin(), ctx().assets.script_hashes().end()), hashes);
  EXPECT_EQ(ctx().assets.script_hashes().size(), hashes.size());

  std::regex ref(R"re(<(?:script|link)\b[^>]*\b(?:src|href)="(/[^"]*)")re");
  ASSERT_TRUE(ctx().assets.lookup("/index.html"));
  for (const auto& e : ctx().assets.entries()) {
    if (!e.path.ends_with(".html")) continue;
    auto html = ctx().assets.get(e.path);
    int refs = 0;
    for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it, ++refs)
      EXPECT_TRUE(ctx().assets.lookup((*it)[1].str())) << e.path << " needs " << (*it)[1];
    EXPECT_GT(refs, 0) << e.path;
    EXPECT_EQ(html->find("<script>"), std::string::npos) << e.path << " has an inline script";
  }
}
