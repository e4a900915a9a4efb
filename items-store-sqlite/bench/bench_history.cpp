/*
 * Builds a SQLite store full of repeatable synthetic copies for benchmarks and measures the memory
 * and timings of a run. The first call to workspace() leads through pristine(), which on a cache
 * miss has build_history() fill a new database and then renames it into the cache; the workspace
 * opens its own copy of that file. One seeded random stream feeds the texts and the row choices,
 * so adding, dropping or reordering a draw changes what comes after it. Errors from the store go
 * through check(), which prints them and ends the process.
 */
#include "bench_history.hpp"

#include <algorithm>
#include <fstream>

#include "tandrill/store/model.hpp"
#include "tandrill/store/sql.hpp"

namespace bench_history {

namespace model = tandrill::model;
namespace sql = tandrill::store::sql;

namespace {

// Time stands still at a point past the newest generated copy. Copies are 1,000 ms apart, so the
// 200,000,000 ms offset covers histories of up to 200,000 copies.
class FixedClock final : public store::Clock {
 public:
  std::int64_t now_ms() const override { return ms; }
  std::int64_t ms = kStartMs + 200'000'000;
};

class Generator {
 public:
  Generator() : rng_(0x7a6e64726c6c2d31ULL) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "po", "ru", "sa", "te", "vi", "do",
                                      "fe", "gu", "ha", "ji", "be", "co", "pa", "ri", "so", "tu"};
    // Words have one to four of the 20 syllables. Only 20 one-syllable words exist, so they recur
    // many times in the list, which makes short words common in the texts.
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      const std::size_t parts = 1 + rng_.below(4);
      for (std::size_t p = 0; p < parts; ++p) w += syllables[rng_.below(20)];
      vocab_.push_back(std::move(w));
    }
  }

  std::string word() {
    // Skewed towards the front so some words are frequent.
    const std::size_t a = rng_.below(vocab_.size());
    const std::size_t b = rng_.below(vocab_.size());
    // The smaller of two uniform draws is likelier to be low: index 0 comes up about once in 1,500
    // draws instead of once in 3,000.
    return vocab_[std::min(a, b)];
  }

  std::string prose(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
      s += word();
      s += rng_.chance(0.08) ? ".\n" : " ";
    }
    // The loop overshoots by part of a word, and the cut gives the exact size. The generated text
    // is ASCII, so cutting at a byte cannot split a character.
    s.resize(bytes);
    return s;
  }

  std::string code(std::size_t bytes) {
    std::string s;
    int n = 0;
    const bool json = rng_.chance(0.5);
    if (json) s += "[\n";
    while (s.size() < bytes) {
      if (json) {
        s += "  {\"id\": " + std::to_string(n) + ", \"name\": \"" + word() + "\", \"ok\": true},\n";
      } else {
        s += "fn " + word() + "_" + std::to_string(n) + "(x: u32) -> u32 { x + " + std::to_string(n) +
             " }\n";
      }
      ++n;
    }
    // The cut may fall inside a line, and the JSON array is never closed, so the result only
    // resembles code and need not parse.
    s.resize(bytes);
    return s;
  }

  Rng& rng() { return rng_; }

 private:
  Rng rng_;
  std::vector<std::string> vocab_;
};

void build_history(const fs::path& path, int count) {
  // Declared before the statements, so it is destroyed after them: they are gone when the store
  // closes at the end of the function.
  auto s = open_store(path);
  auto& conn = s.connection();
  Generator gen;
  // A reference, not a copy: row choices and generated words must advance the same stream.
  Rng& rng = gen.rng();
  check(conn.exec("BEGIN IMMEDIATE"), "begin");
  for (int c = 0; c < 10; ++c) {
    check(conn.exec("INSERT INTO collections (id, name, created_at, updated_at, rev, role) VALUES ('" +
                    collection_id(c) + "', 'Collection " + std::to_string(c) +
                    "', 1, 1, '0000000000001-000000-devBENCH', 'owner')"),
          "collection");
  }
  for (int t = 0; t < 200; ++t) {
    char name[16];
    std::snprintf(name, sizeof name, "tag-%03d", t);
    check(conn.exec("INSERT INTO tags (name, created_at) VALUES ('" + std::string(name) + "', 1)"), "tag");
  }
  check(conn.exec("COMMIT"), "commit");

  auto insert = check(
      sql::Statement::prepare(
          conn,
          "INSERT INTO items (id, source, text, files_json, content_type, created_at, updated_at, "
          "rev, deleted_at, derivation_kind, source_item_id, source_app, collection_id, "
          "arrival_seq) VALUES (?1, 'clipboard', ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      "prepare insert");
  // A copy may draw the same tag twice; OR IGNORE lets the repeated pair pass.
  auto link = check(sql::Statement::prepare(conn, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)"),
                    "prepare link");
  std::vector<std::string> apps;
  for (int a = 0; a < 20; ++a) {
    apps.push_back(model::source_app_to_json(
        model::SourceApp{"org.example.app" + std::to_string(a), "App " + std::to_string(a), std::nullopt}));
  }
  // About 50 large texts in the full history, in proportion in a smaller one.
  const int big_every = std::max(1, std::min(count, 2'000));
  // Gives about ten matches at any size: 100,000 copies make it 10,000, so the rare word lands in
  // copies 7, 10,007 and so on. Remainder 7 needs a count of at least 80.
  const int rare_every = std::max(1, count / 10);
  constexpr int kBatch = 5'000;
  for (int i = 0; i < count; ++i) {
    if (i % kBatch == 0) check(conn.exec("BEGIN IMMEDIATE"), "begin");
    // The jitter stays below the 1,000 ms step, so times rise strictly with i, and the revisions
    // made from them do too.
    const std::int64_t ms = kStartMs + static_cast<std::int64_t>(i) * 1'000 +
                            static_cast<std::int64_t>(rng.below(500));
    std::string text;
    std::optional<std::string> type;
    if (i % big_every == big_every / 2) {
      text = gen.prose(100 * 1024 + rng.below(412 * 1024));
    } else if (rng.chance(0.05)) {
      text = gen.code(2 * 1024 + rng.below(18 * 1024));
      type = "code";
    } else {
      text = gen.prose(20 + rng.below(380));
    }
    if (rng.chance(0.15)) text += " " + std::string(kCommonWord);
    if (rng.chance(0.01)) text += " " + std::string(kPlainNeedle);
    if (rng.chance(0.01)) text += " " + std::string(kTypoWord);
    if (i % rare_every == 7) text += " " + std::string(kRareWord);
    if (i % rare_every == 3) text += " " + std::string(kRareOfCommonPieces);
    if (i % 100 == 42) text += " " + std::string(kNonAsciiWord);

    std::optional<std::string> files;
    if (rng.chance(0.05)) {
      // Braced initialisers are evaluated left to right, so the name is drawn before the size on
      // every compiler.
      files = model::item_files_to_json(std::vector<model::ItemFile>{
          {gen.word() + ".pdf", "application/pdf", 1000 + rng.below(100000), "asset-" + std::to_string(i)}});
      type = "files";
    }
    // A tombstone keeps its id, times, revision and any source and collection, but its text,
    // files, type and app are bound as null and it gets no tags. Planted words are lost with the
    // text.
    const bool tombstone = rng.chance(0.02);
    std::optional<std::string> source;
    // Draws only from lower numbers, so the source row has already been inserted.
    if (i > 10 && rng.chance(0.01)) source = item_id(static_cast<int>(rng.below(static_cast<std::size_t>(i))));
    std::optional<std::string> collection;
    if (rng.chance(0.3)) collection = collection_id(static_cast<int>(rng.below(10)));
    char rev[64];
    // Zero padding to 13 digits makes text order match time order, which the max(rev) query below
    // relies on.
    std::snprintf(rev, sizeof rev, "%013lld-000000-%s", static_cast<long long>(ms), kDevice.data());

    // SQLite needs a reset before a statement that has run can be bound again. Each pass then
    // binds all twelve parameters, nulls included, so no value of the previous row remains.
    insert.reset();
    check(insert.bind_text(1, item_id(i)), "bind");
    check(tombstone ? insert.bind_null(2) : insert.bind_text(2, text), "bind");
    check(insert.bind_optional_text(3, tombstone ? std::nullopt : files), "bind");
    check(insert.bind_optional_text(4, tombstone ? std::nullopt : type), "bind");
    check(insert.bind_int64(5, ms), "bind");
    check(insert.bind_text(6, rev), "bind");
    check(tombstone ? insert.bind_int64(7, ms + 10) : insert.bind_null(7), "bind");
    check(insert.bind_optional_text(8, source ? std::optional<std::string>("rephrased") : std::nullopt), "bind");
    check(insert.bind_optional_text(9, source), "bind");
    check(tombstone ? insert.bind_null(10) : insert.bind_text(10, apps[rng.below(apps.size())]), "bind");
    check(insert.bind_optional_text(11, collection), "bind");
    check(insert.bind_int64(12, i + 1), "bind");
    check(insert.run(), "insert");
    if (!tombstone) {
      const std::size_t tags = rng.below(4);
      for (std::size_t t = 0; t < tags; ++t) {
        char name[16];
        std::snprintf(name, sizeof name, "tag-%03zu", rng.below(200));
        link.reset();
        check(link.bind_text(1, item_id(i)), "bind");
        check(link.bind_text(2, name), "bind");
        check(link.run(), "link");
      }
    }
    if (i % kBatch == kBatch - 1 || i == count - 1) check(conn.exec("COMMIT"), "commit");
  }
  // The last copy got arrival_seq i + 1 = count, so the counter must stand there too.
  check(conn.exec("UPDATE arrival_clock SET seq = " + std::to_string(count)), "arrival");
  // The store writes its revision clock with every copy it creates; copies
  // inserted as above leave it empty, and the first write after opening would
  // then look for the newest revision among all of them, which no file the
  // program made ever needs.
  check(conn.exec("INSERT INTO rev_clock (id, last_ms, counter, device_id) SELECT 1, "
                  "CAST(substr(max(rev), 1, 13) AS INTEGER), 0, '" + std::string(kDevice) + "' FROM items"),
        "rev clock");
  // Moves the log's contents into the main file, which must be complete alone: pristine() deletes
  // the -wal file and the workspace copies only the database.
  check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

fs::path cache_dir() {
#ifdef TANDRILL_BENCH_CACHE
  return fs::path(TANDRILL_BENCH_CACHE);
#else
  return fs::temp_directory_path() / "tandrill-bench-cache";
#endif
}


}  // namespace

// Unset, empty and "0" mean no; any other value, even "false", means yes.
bool small() {
  const char* v = std::getenv("TANDRILL_BENCH_SMALL");
  return v && *v && std::string(v) != "0";
}

int copy_count() {
  if (small()) return 1'000;
  // Text that is not a number reads as 0 and is raised to 1.
  if (const char* v = std::getenv("TANDRILL_BENCH_COPIES"); v && *v) return std::max(1, std::atoi(v));
  return 100'000;
}

// Padding keeps ids at one length and in numeric order as text: 7 gives bench0000000000000007.
std::string item_id(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bench%016d", n);
  return buf;
}

std::string collection_id(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "colBench%013d", n);
  return buf;
}

void check(const store::StoreResult<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
}

store::SqliteItemStore open_store(const fs::path& path) {
  store::OpenOptions options{std::string(kDevice), std::make_shared<FixedClock>(), nullptr};
  return check(store::SqliteItemStore::open(path, std::move(options)), "open");
}

// The pristine history, built on first use.
const fs::path& pristine() {
  // The lambda runs once per process, so later changes to the environment do not alter the path.
  static const fs::path path = [] {
    const fs::path dir = cache_dir();
    fs::create_directories(dir);
    // Version and size are in the name, so a bumped generator or another count builds a new file
    // instead of reusing an old one.
    const fs::path file = dir / ("store-v" + std::to_string(kGeneratorVersion) + "-" +
                                 std::to_string(copy_count()) + ".db");
    if (!fs::exists(file)) {
      // Benchmarks that start together may all find the file missing: each
      // builds its own part and renames it into place, so none reads or
      // removes another's half-built file.
      const fs::path part = dir / (file.filename().string() + ".part-" + std::to_string(::getpid()));
      // Clears what an earlier process with the same id may have left behind.
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(part.string() + suffix);
      std::fprintf(stderr, "building the %d-copy history in %s ...\n", copy_count(), file.c_str());
      build_history(part, copy_count());
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(part.string() + suffix);
      // Source and target share a directory, so the rename is one step and the final name never
      // shows a partial file.
      fs::rename(part, file);
    }
    return file;
  }();
  return path;
}


// Created on first use and shared by its callers, so changes made by one case stay until restore()
// is called. The temporary directory is removed at normal exit.
Workspace& workspace() {
  static Workspace w;
  return w;
}

// Writing 5 makes Linux lower the peak resident size to the current one. If the file cannot be
// opened, nothing happens and the old peak stands.
void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Parsing starts after the six characters of the label and stops at the unit. The value is in
    // kB, so 204800 gives 200.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Takes a copy, so the caller's order survives the sort. Expects p from 0 to 1 and picks the
// nearest rank without interpolating: ten values at 0.95 give 8.55 + 0.5, cut to index 9, the
// largest.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}


}  // namespace bench_history
