/*
 * Gives the store tests a disposable folder, a clock they control and ways to open and inspect a
 * real database file. A test usually creates a folder, opens a store or a bare connection inside
 * it, then reads results back through the query helpers. Failures in these helpers are thrown as
 * exceptions that name the query or the step, so they are not mistaken for a result. The folder
 * must outlive whatever is opened in it, as its destructor deletes the contents.
 */
#pragma once

// Shared pieces of the store tests: a fresh temporary folder, a fixed clock,
// and small SQL helpers over a real connection.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/schema.hpp"
#include "tandrill/store/sql.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store::testing {

// Owns its folder from construction to destruction. It cannot be copied, since two owners would
// both delete the same path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and the final
    // name is read from that same string.
    std::string templ = (std::filesystem::temp_directory_path() / "tandrill-store-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights again first, because a folder that a test made read-only could
    // not be emptied. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Time stands still until set() is called. The value is atomic, so one thread may set it while
// another reads it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t ms = 1'700'000'000'000) : ms_(ms) {}
  std::int64_t now_ms() const override { return ms_.load(); }
  void set(std::int64_t ms) { ms_.store(ms); }

 private:
  std::atomic<std::int64_t> ms_;
};

inline constexpr std::string_view kDevice = "devAAAAAAAAAAAAAAAAAA";

// The default argument is evaluated on each call, so callers that pass no clock do not share one.
inline OpenOptions options(std::shared_ptr<const Clock> clock = std::make_shared<FakeClock>()) {
  return OpenOptions{std::string(kDevice), std::move(clock), nullptr};
}

inline SqliteItemStore open_store(const std::filesystem::path& path) {
  auto store = SqliteItemStore::open(path, options());
  if (!store) throw std::runtime_error("open failed: " + store.error().display());
  return std::move(*store);
}

inline sql::Connection connect(const std::filesystem::path& path) {
  auto conn = sql::Connection::open(path.string());
  if (!conn) throw std::runtime_error("connect failed: " + conn.error().display());
  return std::move(*conn);
}

inline void exec(sql::Connection& conn, std::string_view batch) {
  auto r = conn.exec(batch);
  if (!r) throw std::runtime_error(std::string(batch) + ": " + r.error().display());
}

// The first column of the first row, or none when there is no row or it is NULL.
inline std::optional<std::string> query_text(sql::Connection& conn, std::string_view query) {
  auto stmt = sql::Statement::prepare(conn, query);
  if (!stmt) throw std::runtime_error(std::string(query) + ": " + stmt.error().display());
  auto row = stmt->step();
  if (!row) throw std::runtime_error(std::string(query) + ": " + row.error().display());
  if (!*row) return std::nullopt;
  return stmt->column_optional_text(0);
}

// Unlike query_text, this treats an empty result as an error.
inline std::int64_t query_int(sql::Connection& conn, std::string_view query) {
  auto stmt = sql::Statement::prepare(conn, query);
  if (!stmt) throw std::runtime_error(std::string(query) + ": " + stmt.error().display());
  auto row = stmt->step();
  if (!row || !*row) throw std::runtime_error(std::string(query) + ": no row");
  return stmt->column_int64(0);
}

// A file at schema version `version`, built by running the first steps, as an
// older program would have left it (rollback journal, no store configuration).
inline void build_version(const std::filesystem::path& path, std::int64_t version) {
  auto conn = connect(path);
  exec(conn, "BEGIN IMMEDIATE");
  const auto steps = tandrill::schema::steps();
  // Version 3 runs steps 0 to 2. A version beyond the last step runs them all, yet the number
  // written below is still the one asked for.
  for (std::int64_t i = 0; i < version && i < static_cast<std::int64_t>(steps.size()); ++i) {
    auto r = tandrill::schema::run_step(conn, steps[static_cast<std::size_t>(i)]);
    if (!r) throw std::runtime_error("step " + std::to_string(i + 1) + ": " + r.error().display());
  }
  exec(conn, "PRAGMA user_version = " + std::to_string(version));
  exec(conn, "COMMIT");
}

// A file that cannot be opened reads as an empty string.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  // Keeps the permission, set-id and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

}  // namespace tandrill::store::testing
