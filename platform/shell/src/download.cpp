// The web context's download handling: WebKit's default destination fails
// when the name exists, and would take any URL a page (or a link in it)
// starts; here only the page's own blob URLs are saved, and never over a file.
#include "tandrill/shell/download.hpp"

#include <glib.h>

#include <system_error>

#include "internal.hpp"
#include "tandrill/base/log.hpp"

namespace tandrill::shell {
namespace {
const base::log::Logger kLog{"tandrill::shell::download"};
constexpr std::string_view kPageOrigin = "tandrill://localhost";

bool safe_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool taken(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}
}  // namespace

bool download::accepted(std::string_view uri, std::string_view page_origin) {
  constexpr std::string_view blob = "blob:";
  if (!uri.starts_with(blob)) return false;
  uri.remove_prefix(blob.size());
  return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
}

std::string download::file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string out;
  for (std::size_t i = 0; i < suggested.size();) {
    auto c = static_cast<unsigned char>(suggested[i]);
    if (safe_char(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One "_" per character: a UTF-8 sequence's continuation bytes go with it.
    out += '_';
    ++i;
    while (i < suggested.size() && (static_cast<unsigned char>(suggested[i]) & 0xC0) == 0x80) ++i;
  }
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

std::filesystem::path download::free_destination(const std::filesystem::path& folder, const std::string& name) {
  auto first = folder / name;
  if (!taken(first)) return first;
  // "a.tar.gz" steps as "a.tar (2).gz"; a leading dot is part of the stem.
  auto dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (unsigned n = 2;; ++n) {
    auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
}

std::filesystem::path download::folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code ec;
  if (dir && std::filesystem::is_directory(dir, ec)) return dir;
  return g_get_home_dir();
}

namespace detail {
namespace {
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !download::accepted(uri, kPageOrigin)) {
    kLog.warn("Cancelled a download that is not one of the page's own");
    webkit_download_cancel(download);
    return TRUE;
  }
  auto destination = download::free_destination(download::folder(), download::file_name(suggested ? suggested : ""));
  // Existing files stay: WebKit then fails the download instead of replacing one.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* to = webkit_download_get_destination(download);
  kLog.warn(std::string("A download failed") + (to ? std::string(" (") + to + ")" : "") + ": " +
            (error ? error->message : "unknown error"));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}
}  // namespace

void install_download_handler(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}
}  // namespace detail

}  // namespace tandrill::shell
