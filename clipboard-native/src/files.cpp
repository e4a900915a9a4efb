/*
 * Turns a copied file list into stored files and a capture record. parse_uri_list yields local
 * paths, stage_files makes a private folder per capture, and stage_into copies each regular file
 * there under a new id, while the cleaned original name travels in the record. Files that are
 * refused are counted by reason and do not stop the rest. capture_from_parts then joins the staged
 * files with text, image and source app. unique_file_names serves exports, where the display names
 * do reach the disk.
 */
#include "tandrill/clipboard_native/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "private_dirs.hpp"
#include "unicode_lower.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/base/url.hpp"

namespace tandrill::clipboard_native::files {

namespace fs = std::filesystem;
using clipboard::model::CapturedClipboard;
using clipboard::model::CapturedFile;
using clipboard::model::Json;

clipboard::model::Json to_json(const Skipped& s) {
  Json j = Json::object();
  j["tooLarge"] = s.too_large;
  j["tooMany"] = s.too_many;
  j["notFiles"] = s.not_files;
  j["unreadable"] = s.unreadable;
  return j;
}

std::string write_json(const Skipped& s) { return base::json::write(to_json(s)); }

namespace {

std::string_view trim_ascii_space(std::string_view s) { return base::text::unicode_trim(s); }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX and copies anything else as it stands: "a%20b" gives "a b", while "100%" and "%zz"
// are unchanged, as two hex digits must follow.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> file_uri_to_path(std::string_view line) {
  const auto url = base::url::parse(trim_ascii_space(line));
  if (!url || url->scheme != "file") return std::nullopt;
  for (const auto& segment : url->path) {
    // A NUL byte in the input is written %00 by the Standard's encoder.
    if (segment.find("%00") != std::string::npos) return std::nullopt;
  }
  if (url->host && !url->host->empty()) return std::nullopt;
  std::string path;
  for (const auto& segment : url->path) {
    path.push_back('/');
    path += percent_decode(segment);
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(path);
}

std::vector<fs::path> parse_uri_list(std::string_view text) {
  std::vector<fs::path> out;
  std::size_t candidates = 0;
  while (!text.empty() && candidates < kMaxListLines) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_ascii_space(line);
    // Blank lines and "#" comments are free; a line that fails to parse still uses up one of the
    // kMaxListLines.
    if (line.empty() || line.starts_with('#')) continue;
    ++candidates;
    if (auto path = file_uri_to_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens a regular file for reading, following links. The type is checked before the open, since
// opening a pipe or device can have effects, and again on the descriptor, since the path may lead
// elsewhere by then.
std::expected<OpenFile, OpenRefusal> open_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenRefusal::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenRefusal::NotAFile);
  // O_NONBLOCK keeps the open from waiting for a writer if a pipe took the file's place after
  // stat.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0) return std::unexpected(OpenRefusal::Unreadable);
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(OpenRefusal::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenRefusal::NotAFile);
  return file;
}

namespace {

// Picks out control characters, the marks Windows forbids in names, and code points that are
// invisible or change text direction and so could make a name read differently from what it is.
bool replaced_in_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default: break;
  }
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Stem and extension: the extension runs from the last dot when that dot is
// not the first character and at most 16 bytes follow it.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  // Gives "a.tar.gz" as "a.tar" and ".gz", and ".bashrc" as all stem. The limit keeps the
  // extension, dot included, to 17 bytes, so callers can subtract it from 255.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 16) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // Steps back over continuation bytes: cutting "aé" (3 bytes) at 2 would split the é, so n drops
  // to 1 and "a" is left.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return l(x) == l(y);
         });
}

// Names that Windows keeps for devices, in any letter case. COM and LPT need one digit from 1 to
// 9, so "COM0" and "COM10" pass as ordinary.
bool is_device_name(std::string_view s) {
  for (const char* n : {"CON", "PRN", "AUX", "NUL"}) {
    if (equals_ascii_ci(s, n)) return true;
  }
  if (s.size() == 4 && (equals_ascii_ci(s.substr(0, 3), "COM") || equals_ascii_ci(s.substr(0, 3), "LPT"))) {
    return s[3] >= '1' && s[3] <= '9';
  }
  return false;
}

using detail::unicode_lower;

}  // namespace

// Cleans a name into a single path component of at most 255 bytes that is never empty. Order
// matters: replacement comes before trimming, and the device check before the cut, so that the
// added "_" counts toward the length.
std::string sanitize_file_name(std::string_view raw) {
  if (const std::size_t cut = raw.find_last_of("/\\"); cut != std::string_view::npos) raw = raw.substr(cut + 1);
  std::string name;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const char32_t c = base::text::decode_utf8(raw, pos).value_or(base::text::kReplacement);
    base::text::append_utf8(name, replaced_in_names(c) ? U'_' : c);
  }
  std::string_view v = name;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '.')) v.remove_suffix(1);
  if (v.empty() || v.find_first_not_of('_') == std::string_view::npos) return "file";

  const auto [stem_view, ext] = split_extension(v);
  std::string stem(stem_view);
  // Judged by the part before the first dot, as Windows does: "con.tar.gz" has the stem "con.tar"
  // and the device "con", and becomes "_con.tar.gz". Trailing spaces are ignored, so "aux .txt" is
  // caught too.
  std::string_view device = std::string_view(stem).substr(0, stem.find('.'));
  while (!device.empty() && device.back() == ' ') device.remove_suffix(1);
  if (is_device_name(device)) stem = std::string("_").append(stem);
  return std::string(cut_utf8(stem, 255 - ext.size())) + std::string(ext);
}

// Returns one cleaned name per input, in the same order, all different even where a file system
// ignores case. For "a.txt", "A.txt", "a.txt" the result is "a.txt", "A (2).txt", "a (3).txt": the
// third finds "a (2).txt" already taken in lower case.
std::vector<std::string> unique_file_names(const std::vector<std::string>& names) {
  std::set<std::string> given;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& raw : names) {
    const std::string name = sanitize_file_name(raw);
    const auto [stem, ext] = split_extension(name);
    std::string candidate = name;
    for (std::size_t n = 2; given.contains(unicode_lower(candidate)); ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      const std::size_t taken = suffix.size() + ext.size();
      candidate = std::string(cut_utf8(stem, taken > 255 ? 0 : 255 - taken)) + suffix + std::string(ext);
    }
    given.insert(unicode_lower(candidate));
    out.push_back(std::move(candidate));
  }
  return out;
}

namespace {

struct MimeRow {
  std::string_view ext;
  std::string_view type;
};

// Extension to MIME type, for the files a copy usually holds. Kept in the
// tree so the answer does not depend on the machine's MIME database.
constexpr std::array kMimeTable = {
    MimeRow{"7z", "application/x-7z-compressed"}, MimeRow{"aac", "audio/aac"},
    MimeRow{"avi", "video/x-msvideo"},            MimeRow{"avif", "image/avif"},
    MimeRow{"bmp", "image/bmp"},                  MimeRow{"bz2", "application/x-bzip2"},
    MimeRow{"c", "text/x-c"},                     MimeRow{"cpp", "text/x-c++"},
    MimeRow{"css", "text/css"},                   MimeRow{"csv", "text/csv"},
    MimeRow{"doc", "application/msword"},
    MimeRow{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    MimeRow{"epub", "application/epub+zip"},      MimeRow{"flac", "audio/flac"},
    MimeRow{"gif", "image/gif"},                  MimeRow{"gz", "application/gzip"},
    MimeRow{"h", "text/x-c"},                     MimeRow{"heic", "image/heic"},
    MimeRow{"htm", "text/html"},                  MimeRow{"html", "text/html"},
    MimeRow{"ico", "image/vnd.microsoft.icon"},   MimeRow{"ics", "text/calendar"},
    MimeRow{"jpeg", "image/jpeg"},                MimeRow{"jpg", "image/jpeg"},
    MimeRow{"js", "text/javascript"},             MimeRow{"json", "application/json"},
    MimeRow{"m4a", "audio/mp4"},                  MimeRow{"md", "text/markdown"},
    MimeRow{"mjs", "text/javascript"},            MimeRow{"mkv", "video/x-matroska"},
    MimeRow{"mov", "video/quicktime"},            MimeRow{"mp3", "audio/mpeg"},
    MimeRow{"mp4", "video/mp4"},                  MimeRow{"odp", "application/vnd.oasis.opendocument.presentation"},
    MimeRow{"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    MimeRow{"odt", "application/vnd.oasis.opendocument.text"},
    MimeRow{"oga", "audio/ogg"},                  MimeRow{"ogg", "audio/ogg"},
    MimeRow{"ogv", "video/ogg"},                  MimeRow{"opus", "audio/opus"},
    MimeRow{"otf", "font/otf"},                   MimeRow{"pdf", "application/pdf"},
    MimeRow{"png", "image/png"},                  MimeRow{"ppt", "application/vnd.ms-powerpoint"},
    MimeRow{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    MimeRow{"py", "text/x-python"},               MimeRow{"rar", "application/vnd.rar"},
    MimeRow{"rs", "text/x-rust"},                 MimeRow{"rtf", "application/rtf"},
    MimeRow{"sh", "application/x-sh"},            MimeRow{"svg", "image/svg+xml"},
    MimeRow{"tar", "application/x-tar"},          MimeRow{"tif", "image/tiff"},
    MimeRow{"tiff", "image/tiff"},                MimeRow{"toml", "application/toml"},
    MimeRow{"ts", "text/typescript"},             MimeRow{"ttf", "font/ttf"},
    MimeRow{"txt", "text/plain"},                 MimeRow{"wav", "audio/wav"},
    MimeRow{"webm", "video/webm"},                MimeRow{"webp", "image/webp"},
    MimeRow{"woff", "font/woff"},                 MimeRow{"woff2", "font/woff2"},
    MimeRow{"xls", "application/vnd.ms-excel"},
    MimeRow{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    MimeRow{"xml", "application/xml"},            MimeRow{"xz", "application/x-xz"},
    MimeRow{"yaml", "application/yaml"},          MimeRow{"yml", "application/yaml"},
    MimeRow{"zip", "application/zip"},            MimeRow{"zst", "application/zstd"},
};

}  // namespace

std::optional<std::string> guess_mime_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  for (const auto& row : kMimeTable) {
    if (equals_ascii_ci(row.ext, ext)) return std::string(row.type);
  }
  return std::nullopt;
}

namespace {

// The last component of a path, or none for "/", ".." and the like.
std::optional<std::string> file_name_of(const fs::path& path) {
  // Works on the raw bytes: "/a/b/" gives "b", and "/" leaves an empty name, so none.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::size_t slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  return name;
}

enum class CopyResult { Copied, TooLarge, Failed };

// Copies until the end of from, or until more than room bytes were seen. With room 10, a 10-byte
// file is read whole and then a 1-byte read returns 0, so it is Copied; an 11-byte file sets
// copied to 11 and is TooLarge. The extra byte has been written by then, so the caller must delete
// the target.
CopyResult copy_bounded(int from, int to, std::uint64_t room, std::uint64_t& copied) {
  char buffer[65536];
  copied = 0;
  while (true) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, room + 1 - copied);
    if (want == 0) return CopyResult::TooLarge;
    const ssize_t n = ::read(from, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyResult::Failed;
    if (n == 0) return CopyResult::Copied;
    std::size_t done = 0;
    while (done < std::size_t(n)) {
      const ssize_t w = ::write(to, buffer + done, std::size_t(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return CopyResult::Failed;
      done += std::size_t(w);
    }
    copied += std::uint64_t(n);
    if (copied > room) return CopyResult::TooLarge;
  }
}

}  // namespace

// Copies the paths in order into folder, which must exist. A path that cannot be staged adds to
// one skip counter and the next is tried; only staged files use up the count and the total.
Staged stage_into(const fs::path& folder, const std::vector<fs::path>& paths, std::uint64_t total_limit,
                  std::size_t count_limit) {
  total_limit = std::min(total_limit, kMaxTotalBytes);
  count_limit = std::min(count_limit, kMaxFiles);
  Staged staged;
  std::uint64_t total = 0;
  for (const auto& path : paths) {
    if (staged.files.size() >= count_limit) {
      ++staged.skipped.too_many;
      continue;
    }
    const auto raw_name = file_name_of(path);
    if (!raw_name) {
      ++staged.skipped.not_files;
      continue;
    }
    // A Linux file name may hold bytes that are not UTF-8; the repaired text is for the record
    // only, and the file is opened by its original path.
    const std::string name = base::text::repair_utf8(*raw_name);
    const std::string asset_id = base::ids::new_id();
    const fs::path destination = folder / asset_id;
    // What is left of the total, capped by the limit for one file. With 3 bytes left a 4-byte file
    // is refused, but a later 2-byte file still goes in.
    const std::uint64_t room = std::min(total >= total_limit ? 0 : total_limit - total, kMaxFileBytes);

    auto source = open_regular(path);
    if (!source) {
      ++(source.error() == OpenRefusal::NotAFile ? staged.skipped.not_files : staged.skipped.unreadable);
      continue;
    }
    struct stat st {};
    if (::fstat(source->fd(), &st) != 0) {
      ++staged.skipped.unreadable;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      ++staged.skipped.not_files;
      continue;
    }
    if (std::uint64_t(st.st_size) > room) {
      ++staged.skipped.too_large;
      continue;
    }
    // Named by the id, so the original name cannot affect the path; O_EXCL refuses a name that is
    // already there.
    OpenFile target(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.fd() < 0) {
      ++staged.skipped.unreadable;
      continue;
    }
    std::uint64_t copied = 0;
    const CopyResult result = copy_bounded(source->fd(), target.fd(), room, copied);
    if (result != CopyResult::Copied) {
      ++(result == CopyResult::TooLarge ? staged.skipped.too_large : staged.skipped.unreadable);
      target = OpenFile(-1);
      std::error_code ec;
      fs::remove(destination, ec);
      continue;
    }
    const std::string safe = sanitize_file_name(name);
    // The size is what was copied, not st_size, which may be out of date.
    staged.files.push_back(CapturedFile{safe, guess_mime_type(safe), copied, asset_id});
    staged.local_assets.emplace(asset_id, asset_id);
    total += copied;
  }
  return staged;
}

// Stages under a new capture id. An error means that the folder could not be made; refused files
// show up only in the skip counts.
std::expected<StageOutcome, std::string> stage_files(const fs::path& clipboard_root,
                                                     const std::vector<fs::path>& paths) {
  StageOutcome outcome;
  outcome.capture_id = base::ids::new_id();
  const fs::path folder = clipboard_root / outcome.capture_id;
  if (const auto ec = detail::create_private_dirs(folder)) {
    return std::unexpected("Unable to create clipboard staging directory: " + ec.message());
  }
  outcome.staged = stage_into(folder, paths, kMaxTotalBytes, kMaxFiles);
  // With nothing staged the folder goes, but the outcome is still returned so the caller can see
  // why.
  if (outcome.staged.files.empty()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return outcome;
}

// Builds the record from whatever parts exist, or none when there is no text, image or staged
// file; a source app alone is not enough. Only a record with files carries over the capture id and
// asset map, which lead to the staged copies.
std::optional<CapturedClipboard> capture_from_parts(std::optional<std::string> text, std::optional<std::string> image,
                                                    std::optional<StageOutcome> files,
                                                    std::optional<clipboard::model::SourceApp> source_app) {
  CapturedClipboard record;
  record.source_app = std::move(source_app);
  if (files && !files->staged.files.empty()) {
    record.text = std::move(text);
    record.image = std::move(image);
    record.capture_id = std::move(files->capture_id);
    record.local_assets = std::move(files->staged.local_assets);
    record.files = std::move(files->staged.files);
    return record;
  }
  if (!text && !image) return std::nullopt;
  record.text = std::move(text);
  record.image = std::move(image);
  return record;
}

}  // namespace tandrill::clipboard_native::files
