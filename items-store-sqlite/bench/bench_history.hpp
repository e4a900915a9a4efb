#pragma once

// The synthetic history that the store benchmarks share: a seeded generator
// of copies, tags and collections, built once per size and kept under the
// build tree, and a working copy of it that a case may change and restore.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/store.hpp"

namespace bench_history {

namespace fs = std::filesystem;
namespace store = tandrill::store;

// Bump whenever the generator changes what it writes.
inline constexpr int kGeneratorVersion = 4;
inline constexpr std::int64_t kStartMs = 1'700'000'000'000;
inline constexpr std::string_view kDevice = "devBENCHxxxxxxxxxxxxx";

// TANDRILL_BENCH_SMALL=1 gives 1,000 copies, TANDRILL_BENCH_COPIES a number
// of its own, else 100,000.
bool small();
int copy_count();

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(double p) { return static_cast<double>(next() % 1'000'000) < p * 1'000'000; }

 private:
  std::uint64_t s_;
};

std::string item_id(int n);
std::string collection_id(int n);

// The words the cases look for, planted at known rates.
inline constexpr std::string_view kCommonWord = "kestrel";  // in more than 10 % of copies
inline constexpr std::string_view kRareWord = "zymurgy";    // in about 10 copies
inline constexpr std::string_view kTypoWord = "harbour";    // searched as "hrabour"
inline constexpr std::string_view kPlainNeedle = "quokka";  // in about 1 % of copies
inline constexpr std::string_view kTag = "tag-042";
// Rare, but every 3-letter piece of it is common in the generated prose, so
// the typo-tolerant candidates take in most of the history.
inline constexpr std::string_view kRareOfCommonPieces = "kalominepo";  // in about 10 copies
inline constexpr std::string_view kCommonPiece = "kal";                  // begins many words
// Only SQLite's ASCII case folding misses it: the store must fold it itself.
inline constexpr std::string_view kNonAsciiWord = "\u00c4rgerlich";  // in about 1 % of copies

void check(const store::StoreResult<void>& r, const char* what);
template <class T>
T check(store::StoreResult<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

store::SqliteItemStore open_store(const fs::path& path);

// The pristine history, built on first use.
const fs::path& pristine();

class Workspace {
 public:
  Workspace() : dir_(fs::temp_directory_path() / ("tandrill-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    restore();
  }
  ~Workspace() {
    store_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void restore() {
    store_.reset();
    const fs::path db = dir_ / "tandrill.db";
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
    fs::copy_file(pristine(), db, fs::copy_options::overwrite_existing);
    // The copy's dirty pages would otherwise be written out by the first
    // commit's fsync and be counted as that write's cost.
    if (const int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    store_.emplace(open_store(db));
  }
  store::SqliteItemStore& store() { return *store_; }

 private:
  fs::path dir_;
  std::optional<store::SqliteItemStore> store_;
};

Workspace& workspace();

void reset_peak_rss();
double peak_rss_mib();
double percentile(std::vector<double> v, double p);

}  // namespace bench_history
