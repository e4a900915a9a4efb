// The wait before a drag of a copy's files starts: prepare_drag from a
// clipboard root into a cache folder on the same file system.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tandrill/clipboard_native/drag_out.hpp"

namespace {

namespace fs = std::filesystem;
namespace drag_out = tandrill::clipboard_native::drag_out;

struct Case {
  std::string name;
  std::size_t files;
  std::size_t bytes;  // per file
};

struct Samples {
  std::vector<double> ms;
  std::uint64_t bytes = 0;  // per sample
};
// Keyed by case name and kept for the life of the process: run_case fills it, and main reads it
// once the benchmarks are done.
std::map<std::string, Samples>& results() {
  static std::map<std::string, Samples> r;
  return r;
}

class Folder {
 public:
  Folder() {
    std::string t = (fs::temp_directory_path() / "tandrill-drag-bench.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the template has to be a writable string.
    path_ = ::mkdtemp(t.data());
  }
  ~Folder() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void run_case(benchmark::State& state, const Case& c) {
  Folder tmp;
  const fs::path root = tmp.path() / "clipboard";
  const fs::path cache = tmp.path() / "cache";
  const fs::path copy = root / "copies" / "copy1";
  fs::create_directories(copy);
  std::mt19937 random(7);
  std::string body(c.bytes, '\0');
  std::vector<drag_out::DragFileRequest> requests;
  for (std::size_t i = 0; i < c.files; ++i) {
    // New content for each file, from a fixed seed, so the files differ from each other but repeat
    // between runs.
    for (auto& ch : body) ch = static_cast<char>(random());
    const std::string id = "asset" + std::to_string(i);
    // The temporary stream closes at the end of the statement, so the file is written out before
    // any drag is timed.
    std::ofstream(copy / id, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
    requests.push_back({id, "file " + std::to_string(i) + ".bin", std::nullopt});
  }
  // The library may call this function several times while settling the iteration count; the times
  // of all those calls add up here, while bytes is set anew.
  auto& samples = results()[c.name];
  samples.bytes = static_cast<std::uint64_t>(c.files) * c.bytes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto paths = drag_out::prepare_drag(root, cache, "copy1", requests);
    const auto end = std::chrono::steady_clock::now();
    if (!paths) {
      state.SkipWithError(paths.error().c_str());
      break;
    }
    // Only prepare_drag lies between the two clock readings; the manual time, in seconds, keeps
    // the clean-up below out of the result.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    samples.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // Each drag gets a fresh export folder; drop it so the next one starts
    // from the same state and the disk does not fill up.
    drag_out::remove_all(cache);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(samples.bytes) * state.iterations());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounds to the nearest index of the sorted copy: for 10 samples, p = 0.99 gives 8.91 + 0.5, cut
  // to index 9.
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const bool small = std::getenv("TANDRILL_BENCH_SMALL") != nullptr;
  // The smoke run keeps the shapes and shrinks the files.
  const std::size_t kib = small ? 16 : 1024;
  // The names give the full sizes and stay the same in the small run, where each file is 64 times
  // smaller: 1 MiB becomes 16 KiB.
  const std::vector<Case> cases{
      {"1 file of 1 MiB", 1, 1024 * kib},
      {"4 files of 8 MiB", 4, 8 * 1024 * kib},
      {"128 files of 64 KiB", 128, 64 * kib},
  };
  for (const auto& c : cases) {
    auto* b = benchmark::RegisterBenchmark(("prepare_drag/" + c.name).c_str(),
                                           [c](benchmark::State& s) { run_case(s, c); });
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    if (small) b->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n| case | samples | p50 ms | p99 ms | MB/s |\n|---|---|---|---|---|\n");
  for (const auto& c : cases) {
    const auto& s = results()[c.name];
    const double p50 = percentile(s.ms, 0.50);
    // Decimal megabytes per second at the median: 1 MiB in 2 ms gives about 524.3. A case without
    // samples prints zeros.
    const double mbps = p50 > 0 ? static_cast<double>(s.bytes) / 1e6 / (p50 / 1000.0) : 0;
    std::printf("| %s | %zu | %.2f | %.2f | %.1f |\n", c.name.c_str(), s.ms.size(), p50, percentile(s.ms, 0.99),
                mbps);
  }
  return 0;
}
