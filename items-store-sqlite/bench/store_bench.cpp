// Speed of the history list, search, creating, patching and deleting, of
// moving copies and deleting collections, and of the filter facets and
// renaming a tag, on a large synthetic history.
//
// The history is 100,000 copies (1,000 with TANDRILL_BENCH_SMALL=1, or the
// number in TANDRILL_BENCH_COPIES), made by
// a seeded generator and cached under the build tree, keyed by the
// generator's version and size. It is filled in large transactions through
// the ordinary INSERT, so the triggers build the search index as they do for
// real copies. Cases that change the history restore the pristine file
// before every sample, outside the timing.
//
// Without either variable the binary first runs itself on 10,000 copies, then
// runs on 100,000, so one run shows how each case grows.
//
// Prints Google Benchmark's report, then one table: case, samples, p50 ms,
// p99 ms (from the per-sample times) and the peak RSS of the case in MiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tandrill/store/cursor.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/delete.hpp"
#include "tandrill/store/filter_options.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/sql.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/time.hpp"

namespace fs = std::filesystem;
namespace store = tandrill::store;
namespace model = tandrill::model;
namespace sql = tandrill::store::sql;

namespace {

// Bump whenever the generator changes what it writes.
constexpr int kGeneratorVersion = 4;
// Base time of the history. Copy i is dated i * 1000 ms after it plus up to 499 ms, so copy 99,999
// falls just under 100,000,000 ms after it.
constexpr std::int64_t kStartMs = 1'700'000'000'000;
// Must view a whole string literal: build_history passes data() to a %s, which relies on the NUL
// that follows the last character.
constexpr std::string_view kDevice = "devBENCHxxxxxxxxxxxxx";

// Unset, empty and "0" all mean no; other values, even "false", switch to the small history.
bool small() {
  const char* v = std::getenv("TANDRILL_BENCH_SMALL");
  return v && *v && std::string(v) != "0";
}

// The small setting wins over an explicit number. atoi gives 0 for text that doesn't start with a
// number and max lifts that to 1, so "abc" yields a history of one copy.
int copy_count() {
  if (small()) return 1'000;
  if (const char* v = std::getenv("TANDRILL_BENCH_COPIES"); v && *v) return std::max(1, std::atoi(v));
  return 100'000;
}

// splitmix64: small, seeded, the same on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // The state moves on by one fixed step per call, so a value depends only on the seed and on how
  // many draws came before it. Adding, dropping or reordering a draw changes what later callers
  // get.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be 0, as the remainder would then be undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Uses up one draw whatever the outcome. The resolution is one millionth: with p = 0.05 the
  // answer is true when the draw's remainder is below 50,000.
  bool chance(double p) { return static_cast<double>(next() % 1'000'000) < p * 1'000'000; }

 private:
  std::uint64_t s_;
};

// A clock that stands still, so the store sees the same time in each run. It is set 200,000,000 ms
// after kStartMs, which is later than the newest copy of a 100,000-copy history.
class FixedClock final : public store::Clock {
 public:
  std::int64_t now_ms() const override { return ms; }
  std::int64_t ms = kStartMs + 200'000'000;
};

// Zero padding makes text order equal number order: 42 becomes bench0000000000000042, which sorts
// before the id of 100. Queries with ORDER BY id therefore follow the order of insertion.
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

// The words the cases look for, planted at known rates.
constexpr std::string_view kCommonWord = "kestrel";  // in more than 10 % of copies
constexpr std::string_view kRareWord = "zymurgy";    // in about 10 copies
constexpr std::string_view kTypoWord = "harbour";    // searched as "hrabour"
constexpr std::string_view kPlainNeedle = "quokka";  // in about 1 % of copies
constexpr std::string_view kTag = "tag-042";
// Rare, but every 3-letter piece of it is common in the generated prose, so
// the typo-tolerant candidates take in most of the history.
constexpr std::string_view kRareOfCommonPieces = "kalominepo";  // in about 10 copies
constexpr std::string_view kCommonPiece = "kal";                  // begins many words
// Only SQLite's ASCII case folding misses it: the store must fold it itself.
constexpr std::string_view kNonAsciiWord = "\u00c4rgerlich";  // in about 1 % of copies

// Makes the words and texts of the history from one seeded stream. The constructor draws the
// vocabulary first, and callers then go on with the same stream through rng(), so the order of
// their calls decides the content.
class Generator {
 public:
  Generator() : rng_(0x7a6e64726c6c2d31ULL) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "po", "ru", "sa", "te", "vi", "do",
                                      "fe", "gu", "ha", "ji", "be", "co", "pa", "ri", "so", "tu"};
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      // One to four syllables, thus two to eight letters. The planted kalominepo has five
      // syllables, so no vocabulary word can equal it and its count stays as planned. Duplicates
      // are kept: there are only 20 one-syllable words, so these fill many slots.
      const std::size_t parts = 1 + rng_.below(4);
      for (std::size_t p = 0; p < parts; ++p) w += syllables[rng_.below(20)];
      vocab_.push_back(std::move(w));
    }
  }

  std::string word() {
    // Skewed towards the front so some words are frequent.
    const std::size_t a = rng_.below(vocab_.size());
    const std::size_t b = rng_.below(vocab_.size());
    // The smaller of two even draws favours low indexes: the first 300 of the 3,000 slots are hit
    // with chance 1 - 0.9 * 0.9, or 19 %, instead of 10 %.
    return vocab_[std::min(a, b)];
  }

  std::string prose(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
      s += word();
      s += rng_.chance(0.08) ? ".\n" : " ";
    }
    // The loop overshoots by part of a word, and the cut brings the text to exactly the wanted
    // size. Cutting at a byte can't split a character because the vocabulary is plain ASCII.
    s.resize(bytes);
    return s;
  }

  std::string code(std::size_t bytes) {
    std::string s;
    int n = 0;
    // Decided once per text, so a text is either JSON-like rows or function lines throughout. The
    // running number n keeps its lines distinct even when a word repeats.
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
    s.resize(bytes);
    return s;
  }

  Rng& rng() { return rng_; }

 private:
  Rng rng_;
  std::vector<std::string> vocab_;
};

// Ends the process with status 1 at the first error, so no figures are printed for a failed step.
// In the child run that status is what run_smaller_size reports as failure.
void check(const store::StoreResult<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
}

// Takes the result by value and moves the content out, so types that can't be copied can pass
// through. Results without a value need the overload above, since there is nothing to return.
template <class T>
T check(store::StoreResult<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The device id given here is the one build_history writes into the revisions, so the store meets
// the generated copies as its own.
store::SqliteItemStore open_store(const fs::path& path) {
  store::OpenOptions options{std::string(kDevice), std::make_shared<FixedClock>(), nullptr};
  return check(store::SqliteItemStore::open(path, std::move(options)), "open");
}

// Fills the database at path in dependent order: collections and tags first, because copies name
// them, then the copies with their tag links, then the two clocks, which must match the last copy.
// The final checkpoint leaves the whole content in the main file.
void build_history(const fs::path& path, int count) {
  auto s = open_store(path);
  auto& conn = s.connection();
  Generator gen;
  // A reference, not a copy: the draws made here and those inside gen.prose, gen.code and gen.word
  // interleave in one stream. Copying it would make both sides repeat the same numbers.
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

  // Prepared once and rebound for each copy. Parameter 5 fills both created_at and updated_at, so
  // no copy looks edited after its creation.
  auto insert = check(
      sql::Statement::prepare(
          conn,
          "INSERT INTO items (id, source, text, files_json, content_type, created_at, updated_at, "
          "rev, deleted_at, derivation_kind, source_item_id, source_app, collection_id, "
          "arrival_seq) VALUES (?1, 'clipboard', ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      "prepare insert");
  // The tags of a copy are drawn independently, so the same one can come up twice; OR IGNORE drops
  // the repeat instead of failing the build.
  auto link = check(sql::Statement::prepare(conn, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)"),
                    "prepare link");
  std::vector<std::string> apps;
  for (int a = 0; a < 20; ++a) {
    apps.push_back(model::source_app_to_json(
        model::SourceApp{"org.example.app" + std::to_string(a), "App " + std::to_string(a), std::nullopt}));
  }
  // About 50 large texts in the full history, in proportion in a smaller one.
  const int big_every = std::max(1, std::min(count, 2'000));
  // Spaces the rare words so that the history holds about ten of each at any usual size: every
  // 10,000th copy of 100,000, every 100th of 1,000.
  const int rare_every = std::max(1, count / 10);
  constexpr int kBatch = 5'000;
  for (int i = 0; i < count; ++i) {
    if (i % kBatch == 0) check(conn.exec("BEGIN IMMEDIATE"), "begin");
    // Neighbouring copies lie 501 to 1,499 ms apart, since the random part stays below 500. Times
    // thus strictly rise with i, no two copies share one, and the last copy has the newest
    // revision.
    const std::int64_t ms = kStartMs + static_cast<std::int64_t>(i) * 1'000 +
                            static_cast<std::int64_t>(rng.below(500));
    std::string text;
    std::optional<std::string> type;
    // With 100,000 copies big_every is 2,000, so copies 1,000, 3,000 and so on are large, 50 in
    // total. With 1,000 copies it is 1,000 and only copy 500 is. Sizes run from 100 KiB to just
    // under 512 KiB.
    if (i % big_every == big_every / 2) {
      text = gen.prose(100 * 1024 + rng.below(412 * 1024));
    } else if (rng.chance(0.05)) {
      text = gen.code(2 * 1024 + rng.below(18 * 1024));
      type = "code";
    } else {
      text = gen.prose(20 + rng.below(380));
    }
    // The search words are added after the text was cut to size, so they stay whole, and the
    // leading space keeps them apart from the last word. The draws are independent: one copy may
    // hold several.
    if (rng.chance(0.15)) text += " " + std::string(kCommonWord);
    if (rng.chance(0.01)) text += " " + std::string(kPlainNeedle);
    if (rng.chance(0.01)) text += " " + std::string(kTypoWord);
    // Remainders 7 and 3 put the two rare words on different copies. For 100,000 copies this one
    // goes to 7, 10,007 and on to 90,007; those that become tombstones lose it with their text.
    if (i % rare_every == 7) text += " " + std::string(kRareWord);
    if (i % rare_every == 3) text += " " + std::string(kRareOfCommonPieces);
    if (i % 100 == 42) text += " " + std::string(kNonAsciiWord);

    std::optional<std::string> files;
    if (rng.chance(0.05)) {
      // The braces fix the order of evaluation from left to right, so the name is drawn before the
      // size. As function arguments the order would be left to the compiler and the history could
      // differ between builds.
      files = model::item_files_to_json(std::vector<model::ItemFile>{
          {gen.word() + ".pdf", "application/pdf", 1000 + rng.below(100000), "asset-" + std::to_string(i)}});
      // Replaces a "code" type chosen above; the text itself stays.
      type = "files";
    }
    const bool tombstone = rng.chance(0.02);
    std::optional<std::string> source;
    // Drawn below i, so a derived copy names one that is already inserted, though that one may be
    // a tombstone.
    if (i > 10 && rng.chance(0.01)) source = item_id(static_cast<int>(rng.below(static_cast<std::size_t>(i))));
    std::optional<std::string> collection;
    if (rng.chance(0.3)) collection = collection_id(static_cast<int>(rng.below(10)));
    char rev[64];
    // Thirteen zero-padded digits make text order equal time order, so max(rev) finds the newest
    // revision and its first 13 characters are the time that the revision clock is set from.
    std::snprintf(rev, sizeof rev, "%013lld-000000-%s", static_cast<long long>(ms), kDevice.data());

    // SQLite refuses new values on a statement that has run and not been reset, and a reset alone
    // keeps the old ones. That is why the empty cases bind null explicitly: a tombstone would
    // otherwise keep the previous copy's text.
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
    // The second condition closes a last batch that isn't full: 12,000 copies commit after 5,000,
    // 10,000 and 12,000. When the count is a multiple of the batch both conditions meet on the
    // same copy, so COMMIT still runs once.
    if (i % kBatch == kBatch - 1 || i == count - 1) check(conn.exec("COMMIT"), "commit");
  }
  // Brings the counter level with the highest arrival_seq handed out above, which is i + 1 for the
  // last copy and so equals count.
  check(conn.exec("UPDATE arrival_clock SET seq = " + std::to_string(count)), "arrival");
  // The store writes its revision clock with every copy it creates; copies
  // inserted as above leave it empty, and the first write after opening would
  // then look for the newest revision among all of them, which no file the
  // program made ever needs.
  check(conn.exec("INSERT INTO rev_clock (id, last_ms, counter, device_id) SELECT 1, "
                  "CAST(substr(max(rev), 1, 13) AS INTEGER), 0, '" + std::string(kDevice) + "' FROM items"),
        "rev clock");
  // Moves the write-ahead log into the main file. pristine() deletes the log and keeps only that
  // file, so rows still in the log would be lost.
  check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

fs::path cache_dir() {
#ifdef TANDRILL_BENCH_CACHE
  return fs::path(TANDRILL_BENCH_CACHE);
#else
  return fs::temp_directory_path() / "tandrill-bench-cache";
#endif
}

// The pristine history, built on first use.
const fs::path& pristine() {
  static const fs::path path = [] {
    const fs::path dir = cache_dir();
    fs::create_directories(dir);
    // Version and size are both in the name, as in store-v4-100000.db, so a changed generator or
    // another size builds a new file instead of reusing an unsuitable one.
    const fs::path file = dir / ("store-v" + std::to_string(kGeneratorVersion) + "-" +
                                 std::to_string(copy_count()) + ".db");
    if (!fs::exists(file)) {
      // Built under another name and renamed only when complete, so a run that is interrupted
      // can't leave a half-filled file that the next run takes for the cache. Leftovers of such a
      // run are removed first.
      const fs::path part = dir / (file.filename().string() + ".part");
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(part.string() + suffix);
      std::fprintf(stderr, "building the %d-copy history in %s ...\n", copy_count(), file.c_str());
      build_history(part, copy_count());
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(part.string() + suffix);
      fs::rename(part, file);
    }
    return file;
  }();
  return path;
}

// A working copy of the pristine file and a store open on it.
class Workspace {
 public:
  // The process id in the name keeps the child run and other runs at the same time out of each
  // other's files.
  Workspace() : dir_(fs::temp_directory_path() / ("tandrill-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    restore();
  }
  ~Workspace() {
    // Closes the database before its files go. The error code overload below keeps a failed
    // removal from throwing out of the destructor, which would end the program.
    store_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void restore() {
    // The store must be closed before its file is replaced. This also ends whatever was obtained
    // from it: take store() again after a restore, and drop older connections and statements.
    store_.reset();
    const fs::path db = dir_ / "tandrill.db";
    // A log left from the previous sample belongs to the old content; SQLite could try to apply it
    // to the fresh copy.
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

Workspace& workspace() {
  static Workspace w;
  return w;
}

// ---------------------------------------------------------------------------
// Peak memory and the table.

void reset_peak_rss() {
  // On Linux, writing 5 here sets the process's peak resident size back to its current size, so
  // the next reading covers one case. If the file can't be opened the write does nothing and the
  // peak still includes earlier cases.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives the value in kB after a six-character label; strtod skips the blanks.
    // "VmHWM: 204800 kB" becomes 200 MiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

struct Row {
  std::string name;
  std::size_t samples;
  double p50, p99, rss;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Sorts its own copy, so the caller's samples keep their order. It picks the nearest rank: for 50
// samples p50 is index 25 and p99 is index 49. Up to 51 samples p99 is simply the slowest one.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// Runs one case; `prepare` runs outside the timing before every sample.
void run_case(benchmark::State& state, const char* name, bool destructive,
              const std::function<void(store::SqliteItemStore&)>& body) {
  Workspace& w = workspace();
  // Reading cases share one restored file and one open store, so later samples can profit from
  // caches that the first one filled. Changing cases restore in the loop instead, and their peak
  // memory includes that restoring.
  if (!destructive) w.restore();
  reset_peak_rss();
  std::vector<double> samples;
  for (auto _ : state) {
    if (destructive) {
      state.PauseTiming();
      w.restore();
      state.ResumeTiming();
    }
    // Timed by hand besides the library's own timing, because the percentiles need each sample and
    // not an average over the iterations.
    const auto t0 = std::chrono::steady_clock::now();
    body(w.store());
    const auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  rows().push_back({name, samples.size(), percentile(samples, 0.5), percentile(samples, 0.99),
                    peak_rss_mib()});
}

// ---------------------------------------------------------------------------
// The cases.

model::ItemsPage page_of(store::SqliteItemStore& s, const model::ItemsFilter& f, const model::PageRequest& r) {
  auto page = check(s.get_items_page(f, r), "page");
  benchmark::DoNotOptimize(page);
  return page;
}

model::ItemsFilter search_filter(std::string_view text) {
  model::ItemsFilter f;
  f.search = std::string(text);
  return f;
}

model::PageRequest ranked_request() {
  model::PageRequest r;
  r.ranked_search = true;
  return r;
}

// Finds the cursor once and untimed. The offset counts live copies only: with 100,000 copies it
// skips 50,000 of about 98,000, a little past the middle. Without a row at that offset the cursor
// is empty.
std::string middle_cursor() {
  static const std::string cursor = [] {
    auto& conn = workspace().store().connection();
    auto stmt = check(sql::Statement::prepare(conn,
                                              "SELECT updated_at, id FROM items WHERE deleted_at IS NULL "
                                              "ORDER BY updated_at DESC, id DESC LIMIT 1 OFFSET ?1"),
                      "prepare");
    check(stmt.bind_int64(1, copy_count() / 2), "bind");
    if (!check(stmt.step(), "step")) return std::string();
    return check(tandrill::cursor::encode(tandrill::time::format_iso(stmt.column_int64(0)), stmt.column_text(1)),
                 "cursor");
  }();
  return cursor;
}

// Keeps counting across restores and cases, so new copies get ids from 10,000,001 on and don't
// meet a generated one in histories of up to 10,000,000 copies.
int fresh_id = 0;

store::NewItem new_text(std::size_t bytes) {
  store::NewItem item;
  item.id = item_id(10'000'000 + ++fresh_id);
  item.source = "clipboard";
  std::string text;
  while (text.size() < bytes) text += "benchmark text of a new copy ";
  text.resize(bytes);
  item.text = std::move(text);
  return item;
}

void BM_first_page(benchmark::State& state) {
  run_case(state, "first page", false, [](auto& s) { page_of(s, {}, {}); });
}

void BM_deep_page(benchmark::State& state) {
  model::PageRequest r;
  // At 16 copies a page, page 5,000 ends 80,000 copies deep, within the roughly 98,000 live ones
  // of the full history. Page 50 ends 800 deep in the small one.
  r.page = small() ? 50 : 5'000;
  r.limit = 16;
  run_case(state, small() ? "deep page (page 50)" : "deep page (page 5000)", false,
           [&](auto& s) { page_of(s, {}, r); });
}

void BM_cursor_page(benchmark::State& state) {
  model::PageRequest r;
  r.cursor = middle_cursor();
  run_case(state, "cursor page (middle)", false, [&](auto& s) { page_of(s, {}, r); });
}

void BM_tag_filter(benchmark::State& state) {
  model::ItemsFilter f;
  f.tags = {std::string(kTag)};
  run_case(state, "tag filter", false, [&](auto& s) { page_of(s, f, {}); });
}

void BM_plain_search(benchmark::State& state) {
  run_case(state, "plain search", false, [](auto& s) { page_of(s, search_filter(kPlainNeedle), {}); });
}

void BM_ranked(benchmark::State& state, const char* name, std::string query) {
  run_case(state, name, false, [&](auto& s) { page_of(s, search_filter(query), ranked_request()); });
}

void BM_create(benchmark::State& state, const char* name, std::size_t bytes) {
  run_case(state, name, true, [&](auto& s) { check(s.create_item(new_text(bytes)), "create"); });
}

void BM_patch(benchmark::State& state) {
  static const std::string text(1024, 'p');
  // A live copy in the default collection, so the write check needs no lookup.
  static const std::string id = [] {
    // Looked up in whatever state the last case left, yet still valid after a restore: copies made
    // by the create cases are longer than 400 characters, so the length test leaves only generated
    // ones.
    auto& conn = workspace().store().connection();
    auto stmt = check(sql::Statement::prepare(conn,
                                              "SELECT id FROM items WHERE deleted_at IS NULL AND "
                                              "collection_id IS NULL AND length(text) BETWEEN 200 AND 400 "
                                              "ORDER BY id LIMIT 1"),
                      "prepare");
    check(stmt.step(), "step");
    return stmt.column_text(0);
  }();
  run_case(state, "patch 1 KiB text", true, [&](auto& s) { check(s.patch_item(id, text), "patch"); });
}

void BM_delete_all(benchmark::State& state) {
  model::DeleteArgs args;
  args.filter = search_filter("*");
  run_case(state, "delete all by filter", true, [&](auto& s) {
    auto r = check(s.delete_with_changes(args), "delete");
    benchmark::DoNotOptimize(r);
  });
}

model::FilterOptionsPage facet_of(store::SqliteItemStore& s, const model::FilterOptionsRequest& r) {
  auto page = check(s.get_filter_options(r), "facet");
  benchmark::DoNotOptimize(page);
  return page;
}

model::FilterOptionsRequest facet_request(std::string dimension, std::optional<std::string> collection) {
  model::FilterOptionsRequest r;
  r.dimension = std::move(dimension);
  r.collection = std::move(collection);
  return r;
}

void BM_facet(benchmark::State& state, std::string name, model::FilterOptionsRequest r) {
  run_case(state, name.c_str(), false, [&](auto& s) { facet_of(s, r); });
}

void BM_facet_third_page(benchmark::State& state) {
  static const std::string cursor = [] {
    auto& s = workspace().store();
    auto r = facet_request("tags", std::nullopt);
    // The first call yields the cursor of the second page, and the next call, made with it, that
    // of the third. Both are untimed, so the samples measure the third page alone.
    r.cursor = facet_of(s, r).next_cursor;
    return facet_of(s, r).next_cursor.value_or("");
  }();
  auto r = facet_request("tags", std::nullopt);
  r.cursor = cursor;
  run_case(state, "facet tags, third page", false, [&](auto& s) { facet_of(s, r); });
}

void BM_rename_tag(benchmark::State& state) {
  // The new name lies outside tag-000 to tag-199, so the rename doesn't run into an existing tag.
  // The restore before each sample brings the old name back.
  run_case(state, "rename tag (~1 % of copies)", true,
           [](auto& s) { check(s.rename_tag(kTag, "renamed tag"), "rename"); });
}

void BM_move_collection(benchmark::State& state) {
  model::MoveItemsArgs args;
  args.collection_id = collection_id(1);
  // The optional filter must hold a value before its collection is set through it. Three in ten
  // copies get one of ten collections, so about 3 % of the history moves, some 3,000 of 100,000
  // copies.
  args.filter = model::ItemsFilter{};
  args.filter->collection = tandrill::base::json::Value{{"id", collection_id(0)}};
  run_case(state, "move a collection's copies", true, [&](auto& s) {
    auto r = check(s.move_items(args), "move");
    benchmark::DoNotOptimize(r);
  });
}

void BM_delete_collection(benchmark::State& state) {
  const std::string id = collection_id(2);
  run_case(state, "delete a collection", true, [&](auto& s) {
    auto r = check(s.delete_collection(id), "delete collection");
    benchmark::DoNotOptimize(r);
  });
}

constexpr int kReadSamples = 50;
constexpr int kWriteSamples = 10;

void register_all() {
  const int reads = small() ? 5 : kReadSamples;
  const int writes = small() ? 2 : kWriteSamples;
  const int deletes = small() ? 1 : 3;
  // The fixed iteration count matters beyond the run time: without it the library calls a case
  // several times to find a count, and each call would add a row to the table.
  auto reg = [](const char* name, auto fn, int samples) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(samples)->Unit(benchmark::kMillisecond);
  };
  reg("first_page", BM_first_page, reads);
  reg("deep_page", BM_deep_page, reads);
  reg("cursor_page", BM_cursor_page, reads);
  reg("tag_filter", BM_tag_filter, reads);
  reg("plain_search", BM_plain_search, reads);
  reg("ranked_common", [](benchmark::State& s) { BM_ranked(s, "ranked common word", std::string(kCommonWord)); },
      reads);
  reg("ranked_rare", [](benchmark::State& s) { BM_ranked(s, "ranked rare word", std::string(kRareWord)); }, reads);
  reg("ranked_typo", [](benchmark::State& s) { BM_ranked(s, "ranked typo (hrabour)", "hrabour"); }, reads);
  reg("ranked_rare_of_common_pieces",
      [](benchmark::State& s) { BM_ranked(s, "ranked rare of common pieces", std::string(kRareOfCommonPieces)); },
      reads);
  reg("ranked_common_piece",
      [](benchmark::State& s) { BM_ranked(s, "ranked common 3 letters (kal)", std::string(kCommonPiece)); }, reads);
  reg("ranked_common_typo",
      [](benchmark::State& s) { BM_ranked(s, "ranked typo of common (kestrle)", "kestrle"); }, reads);
  reg("ranked_two_words",
      [](benchmark::State& s) { BM_ranked(s, "ranked two words", std::string(kCommonWord) + " " + std::string(kTypoWord)); },
      reads);
  reg("ranked_non_ascii",
      [](benchmark::State& s) { BM_ranked(s, "ranked non-ASCII word", "\u00e4rgerlich"); }, reads);
  reg("ranked_two_chars", [](benchmark::State& s) { BM_ranked(s, "ranked 2 characters (ka)", "ka"); }, reads);
  reg("create_1k", [](benchmark::State& s) { BM_create(s, "create 1 KiB", 1024); }, writes);
  reg("create_512k", [](benchmark::State& s) { BM_create(s, "create 512 KiB", 524'288); }, writes);
  reg("patch_1k", BM_patch, writes);
  reg("delete_all", BM_delete_all, deletes);
  for (const char* dimension : {"tags", "sources", "types"}) {
    const std::pair<const char*, std::optional<std::string>> scopes[] = {
        {"all collections", std::nullopt}, {"one collection", collection_id(3)}, {"default", "default"}};
    for (const auto& [scope, collection] : scopes) {
      // The name and request are copied into the registered function because it runs after this
      // loop and register_all have ended; references to them would dangle.
      std::string name = std::string("facet ") + dimension + ", " + scope;
      auto request = facet_request(dimension, collection);
      benchmark::RegisterBenchmark(("facet_" + std::string(dimension) + "_" + scope).c_str(),
                                   [name, request](benchmark::State& s) { BM_facet(s, name, request); })
          ->Iterations(reads)
          ->Unit(benchmark::kMillisecond);
    }
  }
  reg("facet_tags_third_page", BM_facet_third_page, reads);
  reg("rename_tag", BM_rename_tag, writes);
  reg("move_collection", BM_move_collection, writes);
  reg("delete_collection", BM_delete_collection, writes);
}

// Runs this binary on the smaller history first, in a child of its own, so
// both sizes start from the same cold state.
bool run_smaller_size(char** argv) {
  // A size that was chosen by hand skips the extra run. The child has the variable set before it
  // starts, so it returns here at once and doesn't start a child of its own.
  if (small() || std::getenv("TANDRILL_BENCH_COPIES")) return true;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setenv("TANDRILL_BENCH_COPIES", "10000", 1);
    ::execv("/proc/self/exe", argv);
    // Reached only if the exec fails. _Exit skips destructors and output buffers inherited from
    // the parent, and the nonzero status makes the parent report failure.
    std::_Exit(127);
  }
  int status = 0;
  // Waiting keeps the two runs from competing for disk and processor. A child killed by a signal
  // did not exit normally and counts as failed.
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before Initialize, which removes the library's flags from argv; the child needs
  // them to run the same selection of cases.
  if (!run_smaller_size(argv)) {
    std::fprintf(stderr, "the 10,000-copy run failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)pristine();
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%d copies\n%-32s %8s %10s %10s %14s\n", copy_count(), "case", "samples", "p50 ms", "p99 ms",
              "peak RSS MiB");
  // Rows appear in the order the cases ran, and cases left out by a benchmark filter have none.
  for (const Row& r : rows()) {
    std::printf("%-32s %8zu %10.3f %10.3f %14.1f\n", r.name.c_str(), r.samples, r.p50, r.p99, r.rss);
  }
  benchmark::Shutdown();
  return 0;
}
