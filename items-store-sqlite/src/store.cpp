#include "tandrill/store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tandrill/base/log.hpp"
#include "tandrill/base/paths.hpp"
#include "tandrill/base/private_modes.hpp"
#include "tandrill/store/data_dir.hpp"
#include "tandrill/store/device_id.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/schema.hpp"

namespace tandrill::store {

namespace {

// The history holds whatever the user copied, so the file is made 0600 before
// SQLite opens it; the -wal and -shm files take the database file's mode.
// A failure here is left for SQLite's open to report, which decides what the
// path is.
void precreate_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

const base::log::Logger kLog{"tandrill::store"};

// A search over a large history reads far more pages than SQLite's default
// 2 MiB cache holds. Reading the file through a mapping saves a system call
// and a copy per page read; the mapped pages are the file's own, which the
// kernel can drop at any time, so only the cache itself is private memory.
constexpr std::string_view kCachePragmas = "PRAGMA cache_size = -16384; PRAGMA mmap_size = 1073741824;";

// Folders in the data folder that the program makes and fills: the asset lease
// markers, and the staged images and files of copies.
constexpr std::string_view kOwnSubfolders[] = {"asset-owners", "clipboard"};
constexpr std::string_view kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// A folder that other users share or that holds far more than the history
// (the root, a home folder, a sticky folder such as /tmp, named through the
// override) is used but never narrowed: its mode is not the program's to set.
bool is_shared_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) != 0) return true;
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec || canonical == canonical.root_path()) return true;
  if (auto home = base::paths::home_dir()) {
    const auto h = std::filesystem::weakly_canonical(*home, ec);
    if (!ec) {
      auto f = h.begin();
      auto c = canonical.begin();
      for (; c != canonical.end() && f != h.end() && *c == *f; ++c, ++f) {
      }
      if (c == canonical.end()) return true;  // the home folder or one above it
    }
  }
  return false;
}

// Takes group and other access away from what the program keeps here, before
// SQLite opens the file: the -wal and -shm files take the database's mode.
// Anything else in the folder is left as it is.
void narrow_own_files(const std::filesystem::path& db, const std::filesystem::path& folder) {
  using base::private_modes::Kind;
  base::private_modes::Report report;
  if (!folder.empty()) {
    if (!is_shared_folder(folder)) base::private_modes::narrow(folder, Kind::Folder, report);
    base::private_modes::narrow(folder / device_id::kFileName, Kind::File, report);
    for (std::string_view sub : kOwnSubfolders) base::private_modes::narrow_tree(folder / sub, report);
  }
  base::private_modes::narrow(db, Kind::File, report);
  for (std::string_view suffix : kSideSuffixes) {
    base::private_modes::narrow(db.string() + std::string(suffix), Kind::File, report);
  }
  base::private_modes::log_report(kLog, report);
}

StoreResult<void> switch_to_wal(sql::Connection& conn) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto attempt = [&]() -> StoreResult<void> {
      auto stmt = sql::Statement::prepare(conn, "PRAGMA journal_mode = WAL");
      if (!stmt) return std::unexpected(stmt.error());
      // The mode answered is not checked: a database that cannot use WAL keeps its own.
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return {};
    }();
    if (attempt) return {};
    if (conn.last_primary_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return attempt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

StoreResult<SqliteItemStore> SqliteItemStore::open(const std::filesystem::path& path, OpenOptions options) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto r = data_dir::create_private_dir(parent); !r) return std::unexpected(r.error());
  }

  std::string native = path.native();
  // With URI names on, a path that starts with "file:" (say one taken from the
  // environment) could ask for another VFS or an in-memory database. Prefixing
  // "./" names the same file and keeps it a plain path.
  if (native.starts_with("file:")) native = "./" + native;
  if (native != ":memory:" && !native.empty() && native.find('\0') == std::string::npos) {
    narrow_own_files(native, parent);
    precreate_private(native);
  }

  auto conn = sql::Connection::open(native, sql::kOpenFlags);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->busy_timeout(kBusyTimeoutMs); !r) return std::unexpected(r.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = 1"); !r) return std::unexpected(r.error());
  if (auto r = conn->exec(kCachePragmas); !r) return std::unexpected(r.error());
  if (auto r = register_search_functions(*conn); !r) return std::unexpected(r.error());
  // A file from a newer program is refused before anything writes to it: even
  // the switch to WAL would rewrite its header.
  auto version = conn->user_version();
  if (!version) return std::unexpected(version.error());
  if (*version > schema::kCurrentVersion) return std::unexpected(StoreError::newer_schema(*version));
  // A file SQLite could only open for reading is not switched to WAL (that
  // would be a write); a current schema needs no migration, and an older one
  // fails in it with SQLite's read-only error, leaving the file as it was.
  const bool read_only = sqlite3_db_readonly(conn->raw(), "main") == 1;
  if (!read_only) {
    if (auto r = switch_to_wal(*conn); !r) return std::unexpected(r.error());
  }
  if (auto r = schema::migrate(*conn); !r) return std::unexpected(r.error());

  SqliteItemStore store(RevClock(std::move(options.device_id)), parent, std::move(*conn),
                        std::move(options.clock), std::move(options.classifier));
  store.read_only_ = read_only;
  return store;
}

StoreResult<void> SqliteItemStore::close() {
  conn_.rollback_if_open();
  return conn_.close();
}

}  // namespace tandrill::store
