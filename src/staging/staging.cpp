#include "staging/staging.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tandrill/base/log.hpp"

namespace tandrill::staging {

namespace fs = std::filesystem;

namespace {

const base::log::Logger kLog{"tandrill::staging"};

std::error_code make_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto err = make_dirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace

fs::path staging_dir(const fs::path& data_dir) { return data_dir / "clipboard" / "staging"; }

std::expected<void, std::string> ensure(const fs::path& dir) {
  if (const auto ec = make_dirs(dir)) return std::unexpected(ec.message());
  // mkdir's EEXIST also covers a file of that name, which must not pass
  // for the folder.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(std::error_code(EEXIST, std::generic_category()).message());
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return {};
}

std::expected<std::size_t, std::string> prune(const fs::path& dir, std::chrono::seconds max_age,
                                              std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      kLog.warn("Could not inspect a staged file: " + std::error_code(errno, std::generic_category()).message());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const auto age = now > modified ? now - modified : std::chrono::system_clock::duration::zero();
    if (age <= max_age) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm) && !rm) {
      ++removed;
    } else {
      kLog.warn("Could not remove a stale staged file: " + rm.message());
    }
  }
  if (ec) return std::unexpected(ec.message());
  return removed;
}

}  // namespace tandrill::staging
