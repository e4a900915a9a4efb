// Speed of the type decision on the largest texts it is given, and of the
// pattern engine on inputs that make backtracking engines blow up.
//
// Prints Google Benchmark's own report, then one table: case, units,
// ms per call, million units per second. Full size: 512 KiB of prose, a
// 64 KiB JSON document, 16 KiB of markup, a 2,048-unit URL, and 100,000 and
// 16,384 units for the engine. With TANDRILL_BENCH_SMALL=1 the inputs are
// small so that the smoke run is quick; the units column gives the size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tandrill/base/text.hpp"
#include "tandrill/classify/classify.hpp"

namespace classify = tandrill::classify;

namespace {

bool small() {
  const char* v = std::getenv("TANDRILL_BENCH_SMALL");
  return v && *v && std::string(v) != "0";
}

std::size_t scaled(std::size_t full) { return small() ? full / 64 : full; }

std::string prose(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog, again and again. ";
  s.resize(bytes);
  return s;
}

std::string json_document(std::size_t bytes) {
  std::string s = "[";
  for (int i = 0; s.size() + 64 < bytes; ++i) {
    if (i) s += ",";
    s += R"({"id":)" + std::to_string(i) + R"(,"name":"item \u00e9","ok":true,"v":[1.5,-2e3]})";
  }
  s += "]";
  return s;
}

std::string markup(std::size_t bytes) {
  // Only opening tags until the one closing tag at the very end: the
  // opening-tag test passes at once and the closing-tag test has to scan
  // the whole head, which is the most work markup can cost.
  std::string s = "<!DOCTYPE html>\n<html><body>";
  while (s.size() + 40 < bytes) s += "<div class=\"row\"><p>cell<br>&nbsp;";
  s.resize(bytes - 6, ' ');
  s += "</div>";
  return s;
}

std::string long_url(std::size_t units) {
  std::string s = "https://example.com/path?q=";
  s.resize(units, 'a');
  return s;
}

void set_units(benchmark::State& state, std::size_t units) {
  state.counters["units"] = static_cast<double>(units);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * units));
}

void decide(benchmark::State& state, const std::string& text) {
  const classify::Content content{text, std::nullopt, 0};
  classify::compiled::patterns();  // built outside the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(classify::determine_item_type(content));
  set_units(state, tandrill::base::text::utf16_length(text));
}

void engine(benchmark::State& state, std::string_view pattern, const std::u16string& text) {
  const auto regex = classify::pattern::Regex::create({pattern, ""}).value();
  for (auto _ : state) benchmark::DoNotOptimize(regex.is_match(text));
  set_units(state, text.size());
}

void BM_plain_text(benchmark::State& state) {
  static const std::string text = prose(scaled(512 * 1024));
  decide(state, text);
}
void BM_json_document(benchmark::State& state) {
  static const std::string text = json_document(scaled(64 * 1024));
  decide(state, text);
}
void BM_markup(benchmark::State& state) {
  static const std::string text = markup(scaled(16 * 1024));
  decide(state, text);
}
void BM_url(benchmark::State& state) {
  static const std::string text = long_url(small() ? 256 : 2048);
  decide(state, text);
}
void BM_engine_nested_star(benchmark::State& state) {
  static const std::u16string text(scaled(100000), u'a');
  engine(state, "(?:a*)*b", text);
}
void BM_engine_markup_close(benchmark::State& state) {
  static const std::u16string text = [] {
    std::u16string s;
    while (s.size() < scaled(16384)) s += u"<a";
    return s;
  }();
  engine(state, classify::compiled::kTable[3].source.pattern, text);
}

BENCHMARK(BM_plain_text)->Name("decide/plain text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_json_document)->Name("decide/json document")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_markup)->Name("decide/markup")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_url)->Name("decide/url")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_nested_star)
    ->Name("engine/(?:a*)*b over aaa...")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_markup_close)
    ->Name("engine/markup-close over <a<a...")
    ->Unit(benchmark::kMillisecond);

// Keeps the console report and remembers each case for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  struct Row {
    std::string name;
    double units;
    double ms;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto units = run.counters.find("units");
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      rows_.push_back({run.benchmark_name(),
                       units == run.counters.end() ? 0.0 : units->second.value, seconds * 1e3});
    }
  }

  void print_table() const {
    std::printf("\n%-36s %10s %12s %16s\n", "case", "units", "ms per call",
                "million units/s");
    for (const Row& r : rows_) {
      const double rate = r.ms > 0 ? r.units / (r.ms * 1e-3) / 1e6 : 0.0;
      std::printf("%-36s %10.0f %12.4f %16.1f\n", r.name.c_str(), r.units, r.ms, rate);
    }
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table();
  benchmark::Shutdown();
  return 0;
}
