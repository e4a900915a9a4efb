/*
 * Finds out which application owns the clipboard and describes it by a cleaned id, a display name
 * and an optional icon. The owner's window class is the key: it is matched against the installed
 * .desktop files to get a localized name, and serves as the name itself when none is found.
 * Whatever was found then passes through normalize, which may still refuse it. Looked-up names
 * stay in a mutex-guarded cache for the life of the process.
 */
#include "tandrill/clipboard_native/source_app.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"

namespace tandrill::clipboard_native::source_app {

namespace fs = std::filesystem;
using clipboard::model::SourceApp;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works in code points, so that the length limits in normalize count characters rather than bytes.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(base::text::decode_utf8(s, pos).value_or(base::text::kReplacement));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) base::text::append_utf8(out, c);
  return out;
}

// Folds ASCII letters only: "Firefox" equals "firefox", but other bytes must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file yields an empty string, not nullopt: inserting nothing sets the fail bit on
  // `ss`, while only `in` is checked.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

// The three inputs are treated with different strictness. A bad id (empty, over 256 characters, or
// with a control character or slash) rejects the whole result; a name is repaired and falls back
// to the id; an unsuitable icon is merely left out.
std::optional<SourceApp> normalize(std::string_view raw_id, std::string_view raw_name,
                                   const std::optional<std::string>& icon) {
  const std::string_view trimmed_id = base::text::unicode_trim(raw_id);
  const std::u32string id = decode(trimmed_id);
  if (id.empty() || id.size() > 256) return std::nullopt;
  for (const char32_t c : id) {
    if (is_control(c) || c == U'/' || c == U'\\') return std::nullopt;
  }
  std::u32string name_chars;
  for (const char32_t c : decode(raw_name)) {
    if (!is_control(c)) name_chars.push_back(c);
  }
  // Trimmed only after the control characters are gone, since removing them can expose spaces:
  // "\x01 Foo" becomes " Foo" and then "Foo".
  std::u32string name = decode(base::text::unicode_trim(encode(name_chars)));
  if (name.size() > 128) name.resize(128);
  SourceApp app;
  app.id = encode(id);
  app.name = name.empty() ? app.id : encode(name);
  // The limit applies to the raw bytes; 32,768 of them grow to 43,692 base64 characters.
  if (icon && icon->size() >= 8 && icon->size() <= 32'768 && icon->starts_with(kPngSignature)) {
    app.icon_png = "data:image/png;base64," + base::base64::encode(*icon);
  }
  return app;
}

namespace linux {

// The order is the search priority: the user's own folder comes before the system ones.
std::vector<fs::path> desktop_folders(const EnvView& env) {
  std::vector<fs::path> out;
  if (const auto home = env.non_empty("XDG_DATA_HOME")) {
    out.emplace_back(*home);
  } else if (const auto h = env.get("HOME")) {
    out.push_back(fs::path(*h) / ".local/share");
  }
  std::string dirs = "/usr/local/share:/usr/share";
  if (const auto d = env.non_empty("XDG_DATA_DIRS"); d && base::text::is_valid_utf8(*d)) dirs = *d;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = dirs.find(':', start);
    // For the last part `colon` is npos, and the count is then still large enough for substr to
    // take the rest.
    out.emplace_back(dirs.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (auto& p : out) p /= "applications";
  return out;
}

std::optional<std::string> locale(const EnvView& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env.non_empty(name); v && base::text::is_valid_utf8(*v)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> entry_name(std::string_view content, const std::optional<std::string>& locale) {
  std::string l1, l2;
  if (locale) {
    // "de_AT.UTF-8" gives l1 "de_AT" and l2 "de", so Name[de_AT] is tried first, then Name[de],
    // then plain Name.
    l1 = locale->substr(0, locale->find_first_of(".@"));
    l2 = l1.substr(0, l1.find('_'));
  }
  std::map<std::string, std::string, std::less<>> keys;
  bool in_group = false;
  while (!content.empty()) {
    const std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    line = base::text::unicode_trim(line);
    if (line.starts_with('[')) {
      // Other groups, such as desktop actions, have Name keys of their own that must not be taken
      // for the application's.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace does not overwrite, so the first of several equal keys wins.
    keys.emplace(std::string(base::text::unicode_trim(line.substr(0, eq))),
                 std::string(base::text::unicode_trim(line.substr(eq + 1))));
  }
  for (const std::string& key : {"Name[" + l1 + "]", "Name[" + l2 + "]", std::string("Name")}) {
    if (const auto it = keys.find(key); it != keys.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

// Searches in two passes, by file name and then by StartupWMClass. In either pass the first
// readable match ends the search, even if entry_name finds no name in it.
std::optional<std::string> find_name(const std::vector<fs::path>& folders, std::string_view id,
                                     const std::optional<std::string>& locale) {
  std::vector<fs::path> entries;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".desktop") entries.push_back(it->path());
    }
  }
  for (const auto& entry : entries) {
    const std::string stem = entry.stem().string();
    if (!base::text::is_valid_utf8(stem)) continue;
    const std::size_t dot = stem.rfind('.');
    // Compares only what follows the last dot: org.example.Viewer.desktop has the stem
    // org.example.Viewer and matches the id "viewer".
    const std::string_view segment = dot == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(dot + 1);
    if (!equals_ascii_ci(segment, id)) continue;
    if (const auto content = read_whole(entry)) return entry_name(*content, locale);
    // A matching file that cannot be read ends this pass; the second one may still find a name.
    break;
  }
  for (const auto& entry : entries) {
    const auto content = read_whole(entry);
    if (!content) continue;
    std::string_view rest = *content;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      constexpr std::string_view kKey = "StartupWMClass=";
      if (line.starts_with(kKey) && equals_ascii_ci(base::text::unicode_trim(line.substr(kKey.size())), id)) {
        return entry_name(*content, locale);
      }
    }
  }
  return std::nullopt;
}

// Misses are cached as well, so an unknown id does not cause the folders to be read again, and an
// entry installed later goes unnoticed until restart. The key is the id alone: a different `env`
// does not refresh a cached name.
std::optional<std::string> app_name(std::string_view id, const EnvView& env) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>, std::less<>> names;
  {
    std::lock_guard lock(mutex);
    if (const auto it = names.find(id); it != names.end()) return it->second;
  }
  // Runs without the lock, so slow file reads do not hold up other lookups. Two threads may search
  // for the same id at once; the later one simply overwrites the entry.
  auto name = find_name(desktop_folders(env), id, locale(env));
  std::lock_guard lock(mutex);
  names.insert_or_assign(std::string(id), name);
  return name;
}

}  // namespace linux

std::optional<SourceApp> clipboard_owner(const EnvView& env) {
  const auto owner = linux_clipboard::owner(env);
  if (!owner) return std::nullopt;
  const auto name = linux::app_name(owner->class_name, env);
  return normalize(owner->class_name, name.value_or(owner->class_name), owner->icon_png);
}

}  // namespace tandrill::clipboard_native::source_app
