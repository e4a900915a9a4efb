/*
 * Copies the files of a clipboard entry into a fresh private folder under their display names, so
 * that a drag can offer real files. prepare_drag first clears old exports, then export_files
 * checks the ids, makes one folder per call and fills it through export_one; the first failure
 * deletes that folder, so a caller gets every file or none. Sources must resolve to a place inside
 * the root. DragSession separately tracks whether a drag is running, behind a lock and with a time
 * limit.
 */
#include "tandrill/clipboard_native/drag_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "private_dirs.hpp"
#include "tandrill/base/fd.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard/services/assets.hpp"
#include "tandrill/clipboard_native/files.hpp"
#include "tandrill/copy_detection/model.hpp"

namespace tandrill::clipboard_native::drag_out {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

const base::log::Logger kLog{"tandrill_clipboard_native::drag_out"};

constexpr std::string_view kNothing = "Nothing to drag";
constexpr std::string_view kNotOnDevice = "This file is not on this device";

std::string prepare_failed(const std::error_code& ec) {
  return "Could not prepare the files to drag: " + ec.message();
}

// Saturating: an instant before the start (a clock read on another thread a
// moment earlier) counts as no time at all.
bool within_lifetime(DragSession::Instant start, DragSession::Instant now) {
  return now <= start || now - start < kDragLifetime;
}

json::Result<std::optional<std::string>> read_optional_string(const json::Node& n) {
  return json::read_optional(n, json::read_string);
}

// The third element may be left out of the array form, so localPath takes a
// default (none) and null reaches the reader, which reads it as none too.
const json::Record<DragFileRequest>& request_record() {
  static const json::Record<DragFileRequest> record{
      .expecting = "struct DragFileRequest",
      .fields =
          {
              json::field("assetId", &DragFileRequest::asset_id, json::read_string),
              json::field("name", &DragFileRequest::name, json::read_string),
              json::field("localPath", &DragFileRequest::local_path, read_optional_string,
                          json::Presence::Default),
          },
  };
  return record;
}

// Creates `dir` and its missing parents private, then insists on 0700 for a
// folder that already existed with another mode.
std::error_code make_private_dir(const fs::path& dir) {
  if (auto ec = detail::create_private_dirs(dir)) return ec;
  if (::chmod(dir.c_str(), 0700) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

using Fd = base::Fd;

std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The file to export for one request: the cached asset when it is a file
// inside the root, else the local path when it resolves to one.
std::optional<fs::path> find_source(const fs::path& root, std::string_view copy_id, const DragFileRequest& request) {
  // A cached path that fails the containment check does not end the search: the local path still
  // gets its turn, under the same check.
  if (auto cached = clipboard::services::assets::cached_asset_path(root, copy_id, request.asset_id)) {
    if (auto file = contained_file(root, *cached)) return *file;
  }
  if (request.local_path) {
    if (auto local = clipboard::model::resolve_local_asset(root, *request.local_path)) {
      if (auto file = contained_file(root, *local)) return *file;
    }
  }
  return std::nullopt;
}

// Creates the target before looking for a source, so a failure after that leaves an empty or
// partial file behind. Removing it is left to export_files, which deletes the whole folder.
std::expected<fs::path, std::string> export_one(const fs::path& root, const fs::path& folder,
                                                std::string_view copy_id, const DragFileRequest& request,
                                                const std::string& name) {
  const fs::path target_path = folder / name;
  // New only: the names are unique, so an existing file means something else
  // is writing here.
  Fd target(::open(target_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (target.get() < 0) return std::unexpected(prepare_failed(std::error_code(errno, std::generic_category())));

  const auto source_path = find_source(root, copy_id, request);
  if (!source_path) return std::unexpected(std::string(kNotOnDevice));
  // open_regular checks the type again on the descriptor, as the file may have been replaced since
  // find_source looked at it.
  auto source = files::open_regular(*source_path);
  if (!source) return std::unexpected(std::string("File is not available"));

  // One byte past the limit is read, so an oversized source is known as such
  // after at most 8 MiB of copying.
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t copied = 0;
  while (copied <= kMaxFileBytes) {
    // When copied equals the limit, want is 1: a read of 0 then proves the file fits exactly,
    // while one more byte makes copied pass the limit and ends the loop.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxFileBytes + 1 - copied));
    const ssize_t n = ::read(source->fd(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Could not copy the file: " + std::error_code(errno, std::generic_category()).message());
    }
    if (n == 0) break;
    if (auto ec = write_all(target.get(), buffer.data(), static_cast<std::size_t>(n)))
      return std::unexpected("Could not copy the file: " + ec.message());
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied > kMaxFileBytes) return std::unexpected(std::string("A file is larger than the 8 MB limit"));
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that error.
  if (auto ec = target.close()) return std::unexpected("Could not copy the file: " + ec.message());
  return target_path;
}

}  // namespace

// Starts a drag unless one is still within its lifetime. A drag that never reached end() is simply
// replaced once it has expired; if the lock cannot be taken, the new drag is refused.
bool DragSession::begin(Instant now) {
  auto guard = start_.lock();
  if (!guard) return false;
  auto& start = **guard;
  if (start && within_lifetime(*start, now)) return false;
  start = now;
  return true;
}

void DragSession::end() {
  if (auto guard = start_.lock()) (**guard).reset();
}

bool DragSession::is_active(Instant now) {
  auto guard = start_.lock();
  if (!guard) return false;
  const auto& start = **guard;
  return start && within_lifetime(*start, now);
}

json::Result<DragFileRequest> read_drag_file_request(const json::Node& n) { return request_record().read(n); }

// Returns the resolved path of a regular file below root, or the same error text for every kind of
// refusal. Both paths must exist, as canonical fails otherwise.
std::expected<fs::path, std::string> contained_file(const fs::path& root, const fs::path& path) {
  const auto unavailable = [] { return std::unexpected(std::string("File is not available")); };
  std::error_code ec;
  // Links are resolved before the comparison, so a link inside the root is judged by its target:
  // with root "/r", a link "/r/a" to "/etc/hosts" is refused when "etc" meets "r".
  const fs::path file = fs::canonical(path, ec);
  if (ec) return unavailable();
  const fs::path base = fs::canonical(root, ec);
  if (ec) return unavailable();
  if (!fs::is_regular_file(file, ec) || ec) return unavailable();
  // Component by component, so "/a/bc" is not inside "/a/b".
  auto f = file.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++f) {
    if (f == file.end() || *f != *b) return unavailable();
  }
  if (f == file.end()) return unavailable();
  return file;
}


std::expected<fs::path, std::error_code> create_export_dir(const fs::path& base) {
  if (auto ec = make_private_dir(base)) return std::unexpected(ec);
  const fs::path folder = base / base::ids::new_id();
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // The umask can take bits away from mkdir's mode; chmod sets exactly 0700.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return folder;
}

std::expected<std::vector<fs::path>, std::string> export_files(const fs::path& root, const fs::path& base,
                                                              std::string_view copy_id,
                                                              const std::vector<DragFileRequest>& requests) {
  const auto valid = [](const DragFileRequest& r) { return copy_detection::model::is_valid_id(r.asset_id); };
  // Ids are checked before anything is created: one bad asset id refuses the whole request, as do
  // an empty list and one longer than kMaxFiles.
  if (requests.empty() || requests.size() > kMaxFiles || !copy_detection::model::is_valid_id(copy_id) ||
      !std::all_of(requests.begin(), requests.end(), valid))
    return std::unexpected(std::string(kNothing));

  auto folder = create_export_dir(base);
  if (!folder) return std::unexpected(prepare_failed(folder.error()));

  std::vector<std::string> wanted;
  wanted.reserve(requests.size());
  for (const auto& r : requests) wanted.push_back(r.name);
  // Made unique over the whole list at once, with names[i] belonging to requests[i]. export_one
  // depends on this, as it refuses a file that already exists.
  const std::vector<std::string> names = files::unique_file_names(wanted);

  std::vector<fs::path> out;
  out.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto path = export_one(root, *folder, copy_id, requests[i], names[i]);
    if (!path) {
      std::error_code ignored;
      // Takes the files already exported along with the failed one; an error here is dropped in
      // favour of the first.
      fs::remove_all(*folder, ignored);
      return std::unexpected(std::move(path.error()));
    }
    out.push_back(std::move(*path));
  }
  return out;
}

std::expected<std::vector<fs::path>, std::string> prepare_drag(const fs::path& root, const fs::path& cache_dir,
                                                              std::string_view copy_id,
                                                              const std::vector<DragFileRequest>& requests) {
  prune_stale(cache_dir);
  return export_files(root, cache_dir / kExportFolder, copy_id, requests);
}

// Removes the direct entries of folder that are older than max_age and returns how many went. A
// missing folder counts as zero, since there is nothing to clean.
std::expected<std::size_t, std::error_code> prune(const fs::path& folder, std::chrono::seconds max_age,
                                                 std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(ec);
  }
  std::size_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::path entry = it->path();
    struct stat st {};
    // lstat looks at a link itself, so its own age counts and not its target's. An entry that
    // cannot be examined, perhaps gone by now, is skipped.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // With a max_age of 60 seconds, an entry aged 60 stays and one aged 61 goes. A time in the
    // future, as after a clock change, is kept.
    if (modified > now || now - modified <= max_age) continue;
    std::error_code rm;
    if (S_ISDIR(st.st_mode))
      fs::remove_all(entry, rm);
    else
      fs::remove(entry, rm);  // a link goes as a link
    if (rm)
      kLog.warn("Could not remove a stale drag export: " + rm.message());
    else
      ++removed;
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error is
  // seen here.
  if (ec) return std::unexpected(ec);
  return removed;
}

void prune_stale(const fs::path& cache_dir) {
  auto r = prune(cache_dir / kExportFolder, kStaleAfter, std::chrono::system_clock::now());
  if (!r) kLog.warn("Could not clean up old drag exports: " + r.error().message());
}

// Drops every export whatever its age, so the files of a drag still in progress go too.
void remove_all(const fs::path& cache_dir) {
  std::error_code ignored;
  fs::remove_all(cache_dir / kExportFolder, ignored);
}

}  // namespace tandrill::clipboard_native::drag_out
