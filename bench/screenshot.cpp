// The screenshot's native costs on a real X server, its root painted with a
// photo-like picture (root_pattern photo) so that PNG compression has real
// work:
//   capture: x11_grab without the pause before it (GetImage, the reply's
//            checks, the swap to RGBA);
//   stage:   the PNG at the fast level through the 8,192-byte buffer into a
//            file in a temporary folder;
//   crop:    a full-frame crop encoded into memory.
//
//   screenshot_bench --header
//   screenshot_bench ROOT_PATTERN [--rounds N]   (one table row, this screen)
//
// TANDRILL_BENCH_SMALL (the smoke run) means one round. Run it inside
// tests/support/x11-session. Google Benchmark runs the rounds; its own report
// is replaced by the table.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "screenshot/capture.hpp"
#include "screenshot/overlay.hpp"
#include "tandrill/copy_detection/services/images.hpp"

namespace {

using namespace tandrill;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Stats {
  std::vector<double> samples;
  std::string cell() {
    std::sort(samples.begin(), samples.end());
    char out[64];
    std::snprintf(out, sizeof out, "%.1f, %.1f", samples[samples.size() / 2], samples.back());
    return out;
  }
};

// Google Benchmark's own report is left out: the table below is the output.
class Silent : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--header") {
    std::printf("| screen | capture ms (median, max) | stage ms (median, max) | PNG MB | crop ms (median, max) |\n"
                "|---|---|---|---|---|\n");
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: screenshot_bench --header | screenshot_bench ROOT_PATTERN [--rounds N]\n");
    return 2;
  }
  int rounds = std::getenv("TANDRILL_BENCH_SMALL") ? 1 : 10;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  if (std::system((std::string(argv[1]) + " photo >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "root_pattern failed\n");
    return 1;
  }

  // The screen's one monitor, as the shell would report it.
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  shell::Monitor monitor;
  monitor.size = {it.data->width_in_pixels, it.data->height_in_pixels};
  xcb_disconnect(c);
  screenshot::ShellQueries shell{
      .cursor_position = [] { return std::expected<shell::PhysicalPosition, std::string>(shell::PhysicalPosition{}); },
      .available_monitors = [&] { return std::expected<std::vector<shell::Monitor>, std::string>({monitor}); },
      .primary_monitor = [&] { return std::expected<std::optional<shell::Monitor>, std::string>(monitor); },
      .current_monitor = [&] { return std::expected<std::optional<shell::Monitor>, std::string>(monitor); },
      .focus = [] { return std::expected<void, std::string>{}; },
  };
  screenshot::linux::CaptureOptions options;
  options.env = clipboard_native::EnvView::of({{"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""}});

  std::string tmpl = (fs::temp_directory_path() / "tandrill-screenshot-bench.XXXXXX").string();
  const fs::path folder = ::mkdtemp(tmpl.data());
  Stats capture, stage, crop;
  double png_mb = 0;
  std::string failure;
  std::optional<screenshot::ScreenCapture> shot;

  benchmark::RegisterBenchmark("capture", [&](benchmark::State& state) {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      auto taken = screenshot::linux::x11_grab(shell, options);
      const double took = ms(t0, Clock::now());
      if (!taken) {
        failure = "capture: " + taken.error().message;
        state.SkipWithError(failure.c_str());
        break;
      }
      capture.samples.push_back(took);
      state.SetIterationTime(took / 1000);
      shot = std::move(*taken);
    }
  })->Iterations(rounds)->UseManualTime();
  benchmark::RegisterBenchmark("stage", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!shot) {
        state.SkipWithError("no capture");
        break;
      }
      const auto t0 = Clock::now();
      auto staged = screenshot::stage_png(folder, shot->width, shot->height, shot->pixels);
      const double took = ms(t0, Clock::now());
      if (!staged) {
        failure = "stage: " + staged.error().message();
        state.SkipWithError(failure.c_str());
        break;
      }
      png_mb = double(fs::file_size(*staged)) / 1e6;
      fs::remove(*staged);
      stage.samples.push_back(took);
      state.SetIterationTime(took / 1000);
    }
  })->Iterations(rounds)->UseManualTime();
  benchmark::RegisterBenchmark("crop", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!shot) {
        state.SkipWithError("no capture");
        break;
      }
      const auto t0 = Clock::now();
      // The crop command's work for the whole frame: the rows copied out,
      // then encoded into memory.
      std::string region;
      region.reserve(shot->pixels.size());
      for (std::uint32_t y = 0; y < shot->height; ++y)
        region.append(shot->pixels, std::size_t(y) * shot->width * 4, std::size_t(shot->width) * 4);
      auto png = copy_detection::services::images::encode_png(shot->width, shot->height, region);
      const double took = ms(t0, Clock::now());
      if (!png) {
        failure = "crop: " + png.error();
        state.SkipWithError(failure.c_str());
        break;
      }
      benchmark::DoNotOptimize(png);
      crop.samples.push_back(took);
      state.SetIterationTime(took / 1000);
    }
  })->Iterations(rounds)->UseManualTime();
  Silent silent;
  benchmark::RunSpecifiedBenchmarks(&silent);
  benchmark::Shutdown();
  fs::remove_all(folder);
  if (!failure.empty() || capture.samples.empty() || stage.samples.empty() || crop.samples.empty()) {
    std::fprintf(stderr, "%s\n", failure.empty() ? "a benchmark did not run" : failure.c_str());
    return 1;
  }
  std::printf("| %ux%u | %s | %s | %.1f | %s |\n", monitor.size.width, monitor.size.height, capture.cell().c_str(),
              stage.cell().c_str(), png_mb, crop.cell().c_str());
  return 0;
}
