// The page table: decompressing every entry, and serving the main page with
// its entry script as the page scheme does it (lookup, decompress, policy).
#include <benchmark/benchmark.h>

#include <regex>

#include "context/context.hpp"

namespace {

// The static is built on the first call, and both benchmarks make that call before their timed
// loops, so they share one context and its construction is not counted.
const tandrill::shell::Context& ctx() {
  static const auto c = *tandrill::context::build();
  return c;
}

void BM_DecompressEveryEntry(benchmark::State& state) {
  const auto& table = ctx().assets;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on every pass, so that after the loop it holds the total of one pass, which is then
    // multiplied by the iteration count.
    bytes = 0;
    for (const auto& e : table.entries()) {
      auto b = tandrill::shell::brotli_decompress(e.brotli);
      benchmark::DoNotOptimize(b);
      bytes += b->size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["entries"] = static_cast<double>(table.entries().size());
  state.counters["decompressed_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DecompressEveryEntry)->Unit(benchmark::kMillisecond);

void BM_ServeIndexWithEntryScript(benchmark::State& state) {
  const auto& c = ctx();
  // The policy header is joined once, outside the loop; the timed part is serve_page alone.
  std::string csp = tandrill::shell::csp_header(c.csp, c.assets.script_hashes());
  auto html = c.assets.get("/index.html");
  std::smatch m;
  std::regex entry(R"re(<script type="module"[^>]*src="([^"]+)")re");
  // Without a matching module script tag this falls back to the page itself, and each iteration
  // then serves /index.html twice.
  std::string script = std::regex_search(*html, m, entry) ? m[1].str() : "/index.html";
  for (auto _ : state) {
    for (const std::string& path : {std::string("/index.html"), script}) {
      auto r = tandrill::shell::serve_page(c.assets, csp, path);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetLabel("per page request: /index.html + " + script);
}
BENCHMARK(BM_ServeIndexWithEntryScript)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
