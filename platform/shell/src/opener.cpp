// The opener: URLs in their default handlers, through GIO, never a shell.

#include <gio/gio.h>

#include "tandrill/shell/plugins.hpp"

namespace tandrill::shell::opener {

namespace {

// unique_ptr does not call its deleter for null, so a failed parse needs no check here.
struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// White space, backslashes and control characters are where URL parsers
// disagree; refusing them up front means none of those differences can admit a URL.
bool plainly_safe(std::string_view url) {
  // Unsigned, so that bytes from 0x80 up compare as large values; as negative chars they would
  // fall below 0x20 and be refused.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  return !url.empty();
}

// Null when the text is not a URI. The copy supplies the terminating zero that GLib needs and a
// string_view lacks; url_matches has already refused embedded zeros, which would cut the text
// short.
UriPtr parse(std::string_view url) {
  std::string text(url);
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

}  // namespace

bool url_matches(std::string_view pattern, std::string_view url) {
  if (!plainly_safe(url)) return false;
  auto uri = parse(url);
  if (!uri) return false;
  std::string_view scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // -1 when the URL names no port.
  int port = g_uri_get_port(uri.get());

  if (pattern == "mailto:*") return scheme == "mailto";
  auto sep = pattern.find("://");
  if (sep != std::string_view::npos) {
    auto pscheme = pattern.substr(0, sep);
    auto rest = pattern.substr(sep + 3);
    if (scheme != pscheme || !host || !*host) return false;
    if (rest == "**") return true;
    if (!rest.ends_with("/**")) return false;
    auto authority = rest.substr(0, rest.size() - 3);
    auto colon = authority.rfind(':');
    std::string_view phost = colon == std::string_view::npos ? authority : authority.substr(0, colon);
    int pport = -1;
    if (colon != std::string_view::npos) {
      // Built digit by digit, so "8443" goes 8, 84, 844, 8443; another character makes the pattern
      // match nothing.
      pport = 0;
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        pport = pport * 10 + (c - '0');
      }
    }
    if (!host || phost != host) return false;
    // User information is refused because a name placed before an "@" can be mistaken for the
    // host.
    if (g_uri_get_user(uri.get()) || g_uri_get_password(uri.get())) return false;
    // No default port is filled in: a pattern without a port is -1 and does not match an https URL
    // that spells out ":443".
    return port == pport;
  }
  return false;
}

// A matching deny entry in one scope overrides allow entries in all of them, so an allow match is
// only noted and the loop goes on. No scopes, or no match, means refused. Entries without a string
// "url" are passed over.
bool url_allowed(std::span<const Scope> scopes, std::string_view url) {
  bool allowed = false;
  for (const auto& s : scopes) {
    for (const auto& v : s.deny)
      if (v.is_object() && v.contains("url") && v["url"].is_string() &&
          url_matches(v["url"].get<std::string>(), url))
        return false;
    for (const auto& v : s.allow)
      if (v.is_object() && v.contains("url") && v["url"].is_string() &&
          url_matches(v["url"].get<std::string>(), url))
        allowed = true;
  }
  return allowed;
}

// Does no checking of its own; the caller must have put the URL through url_allowed.
std::expected<void, std::string> open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

// The handler returns false to leave a command it does not know unanswered, and true once it has
// resolved or rejected the call.
Plugin plugin() {
  return Plugin{"opener", [](Invocation& inv) {
                  if (inv.command() != "plugin:opener|open_url") return false;
                  const auto& args = inv.args();
                  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
                    inv.reject("invalid args `url` for command `open_url`: missing field `url`");
                    return true;
                  }
                  auto url = args["url"].get<std::string>();
                  // The same string is checked and then launched, so the scopes decide on exactly
                  // what is opened.
                  if (!url_allowed(inv.scopes(), url)) {
                    inv.reject("Not allowed to open URL " + url);
                    return true;
                  }
                  if (auto r = open_url(url); !r)
                    inv.reject(r.error());
                  else
                    inv.resolve(nullptr);
                  return true;
                }};
}

}  // namespace tandrill::shell::opener

namespace tandrill::shell::os_plugin {

// Answers one command with a fixed string and returns false for others.
Plugin plugin() {
  return Plugin{"os", [](Invocation& inv) {
                  if (inv.command() != "plugin:os|platform") return false;
                  inv.resolve("linux");
                  return true;
                }};
}

}  // namespace tandrill::shell::os_plugin
