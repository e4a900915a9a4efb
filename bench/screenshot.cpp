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
// tests/support/x11-session.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    auto shot = screenshot::linux::x11_grab(shell, options);
    const auto t1 = Clock::now();
    if (!shot) {
      std::fprintf(stderr, "capture: %s\n", shot.error().message.c_str());
      return 1;
    }
    auto staged = screenshot::stage_png(folder, shot->width, shot->height, shot->pixels);
    const auto t2 = Clock::now();
    if (!staged) {
      std::fprintf(stderr, "stage: %s\n", staged.error().message().c_str());
      return 1;
    }
    png_mb = double(fs::file_size(*staged)) / 1e6;
    fs::remove(*staged);
    const auto t3 = Clock::now();
    std::string region;
    region.reserve(shot->pixels.size());
    for (std::uint32_t y = 0; y < shot->height; ++y)
      region.append(shot->pixels, std::size_t(y) * shot->width * 4, std::size_t(shot->width) * 4);
    auto png = copy_detection::services::images::encode_png(shot->width, shot->height, region);
    const auto t4 = Clock::now();
    if (!png) {
      std::fprintf(stderr, "crop: %s\n", png.error().c_str());
      return 1;
    }
    capture.samples.push_back(ms(t0, t1));
    stage.samples.push_back(ms(t1, t2));
    crop.samples.push_back(ms(t3, t4));
  }
  fs::remove_all(folder);
  std::printf("| %ux%u | %s | %s | %.1f | %s |\n", monitor.size.width, monitor.size.height, capture.cell().c_str(),
              stage.cell().c_str(), png_mb, crop.cell().c_str());
  return 0;
}
