// Speed of the store's half of sync on the store benchmark's synthetic
// history (100,000 copies, 1,000 with TANDRILL_BENCH_SMALL=1): draining the
// change feed as a push does, applying one pulled page, and the reset.
//
// The history's copies carry this store's own device id, so the drain sees
// every one of them. The pull and the reset change the history: the pristine
// file is restored before every sample, outside the timing.
//
// Prints Google Benchmark's report, then one table: case, samples, p50 ms,
// p99 ms, peak RSS MiB and rows per second (rows handled at the p50 time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_history.hpp"
#include "tandrill/store/model_sync.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync.hpp"

namespace model = tandrill::model;

namespace {

using namespace bench_history;

constexpr std::int64_t kPageSize = 200;
constexpr int kPullSize = 500;

struct Row {
  std::string name;
  std::size_t samples;
  double p50, p99, rss, rows_per_s;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

void add_row(const std::string& name, const std::vector<double>& ms, double rows_per_sample, double rss) {
  const double p50 = percentile(ms, 0.5);
  rows().push_back({name, ms.size(), p50, percentile(ms, 0.99), rss,
                    p50 > 0 ? rows_per_sample / (p50 / 1000.0) : 0});
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_push_drain(benchmark::State& state) {
  Workspace& w = workspace();
  w.restore();
  reset_peak_rss();
  std::vector<double> drains;
  std::vector<double> pages;
  double entries = 0;
  for (auto _ : state) {
    auto& s = w.store();
    std::optional<std::string> after;
    std::size_t seen = 0;
    const auto t0 = Clock::now();
    for (;;) {
      const auto p0 = Clock::now();
      auto page = check(s.changes_since(after, kPageSize), "changes since");
      pages.push_back(ms_since(p0));
      const std::size_t n = page.items.size() + page.collections.size();
      seen += n;
      after = page.next;
      benchmark::DoNotOptimize(page);
      if (static_cast<std::int64_t>(n) < kPageSize) break;
    }
    drains.push_back(ms_since(t0));
    entries = static_cast<double>(seen);
  }
  const double rss = peak_rss_mib();
  add_row("push drain (pages of 200)", drains, entries, rss);
  add_row("push drain, one page", pages, static_cast<double>(kPageSize), rss);
}

// 250 newer versions of stored copies and 250 new copies, from another
// device, with texts of 20 to 2,000 bytes and up to three of the history's tags.
std::vector<model::ItemSnapshot> pulled_page() {
  Rng rng(0x70756c6c2d706167ULL);
  std::vector<model::ItemSnapshot> out;
  const std::string device = "devPULLxxxxxxxxxxxxxx";
  for (int i = 0; i < kPullSize; ++i) {
    model::ItemSnapshot s;
    if (i < kPullSize / 2) {
      // Spread over the history, each a different copy.
      s.id = item_id(static_cast<int>(static_cast<long long>(i) * copy_count() / (kPullSize / 2)));
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "pulled%015d", i);
      s.id = buf;
    }
    // After every generated revision, and well inside the clock's bound.
    s.rev = tandrill::store::Rev{device, kStartMs + 150'000'000 + i, 0}.text();
    s.source = "clipboard";
    std::string text;
    const std::size_t bytes = 20 + rng.below(1981);
    while (text.size() < bytes) text += "pulled words of a copy from elsewhere ";
    text.resize(bytes);
    s.text = std::move(text);
    s.content_type = "text";
    s.created_at = kStartMs;
    s.updated_at = kStartMs + 150'000'000;
    const std::size_t tags = rng.below(4);
    for (std::size_t t = 0; t < tags; ++t) {
      char name[16];
      std::snprintf(name, sizeof name, "tag-%03zu", rng.below(200));
      if (std::find(s.tags.begin(), s.tags.end(), name) == s.tags.end()) s.tags.emplace_back(name);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// A case that changes the history: restored before each sample, untimed.
void destructive(benchmark::State& state, const char* name, double rows_per_sample,
                 const std::function<void(tandrill::store::SqliteItemStore&)>& body) {
  Workspace& w = workspace();
  reset_peak_rss();
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    w.restore();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    body(w.store());
    samples.push_back(ms_since(t0));
  }
  add_row(name, samples, rows_per_sample, peak_rss_mib());
}

void BM_pull_page(benchmark::State& state) {
  static const auto page = pulled_page();
  destructive(state, "pull page (500 snapshots)", kPullSize, [](auto& s) {
    auto r = check(s.apply_remote_with_removals(page, {}, {}), "apply");
    benchmark::DoNotOptimize(r);
  });
}

void BM_reset(benchmark::State& state) {
  destructive(state, "reset", copy_count(),
              [](auto& s) { check(s.reset_all_preserving_recovery(false), "reset"); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)pristine();
  const int drains = small() ? 1 : 5;
  const int writes = small() ? 1 : 10;
  const int resets = small() ? 1 : 3;
  benchmark::RegisterBenchmark("push_drain", BM_push_drain)->Iterations(drains)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pull_page", BM_pull_page)->Iterations(writes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reset", BM_reset)->Iterations(resets)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%d copies\n%-32s %8s %10s %10s %14s %12s\n", copy_count(), "case", "samples", "p50 ms", "p99 ms",
              "peak RSS MiB", "rows/s");
  for (const Row& r : rows()) {
    std::printf("%-32s %8zu %10.3f %10.3f %14.1f %12.0f\n", r.name.c_str(), r.samples, r.p50, r.p99, r.rss,
                r.rows_per_s);
  }
  benchmark::Shutdown();
  return 0;
}
