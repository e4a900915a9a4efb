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

#include "bench_history.hpp"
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

using namespace bench_history;

struct Row {
  std::string name;
  std::size_t samples;
  double p50, p99, rss;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Runs one case; a destructive one restores the pristine file before every
// sample, outside the timing.
void run_case(benchmark::State& state, const char* name, bool destructive,
              const std::function<void(store::SqliteItemStore&)>& body) {
  Workspace& w = workspace();
  if (!destructive) w.restore();
  reset_peak_rss();
  std::vector<double> samples;
  for (auto _ : state) {
    if (destructive) {
      state.PauseTiming();
      w.restore();
      state.ResumeTiming();
    }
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
    r.cursor = facet_of(s, r).next_cursor;
    return facet_of(s, r).next_cursor.value_or("");
  }();
  auto r = facet_request("tags", std::nullopt);
  r.cursor = cursor;
  run_case(state, "facet tags, third page", false, [&](auto& s) { facet_of(s, r); });
}

void BM_rename_tag(benchmark::State& state) {
  run_case(state, "rename tag (~1 % of copies)", true,
           [](auto& s) { check(s.rename_tag(kTag, "renamed tag"), "rename"); });
}

void BM_move_collection(benchmark::State& state) {
  model::MoveItemsArgs args;
  args.collection_id = collection_id(1);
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
  if (small() || std::getenv("TANDRILL_BENCH_COPIES")) return true;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setenv("TANDRILL_BENCH_COPIES", "10000", 1);
    ::execv("/proc/self/exe", argv);
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  for (const Row& r : rows()) {
    std::printf("%-32s %8zu %10.3f %10.3f %14.1f\n", r.name.c_str(), r.samples, r.p50, r.p99, r.rss);
  }
  benchmark::Shutdown();
  return 0;
}
