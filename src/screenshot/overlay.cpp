#include "screenshot/overlay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "screenshot/capture.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/copy_detection/services/images.hpp"

namespace tandrill::screenshot {

namespace fs = std::filesystem;
namespace images = copy_detection::services::images;

std::string StageError::message() const {
  return (step == Step::Encode ? "Could not encode the screenshot: " : "Could not stage the screenshot: ") + text;
}

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::generic_category().message(errno));
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<fs::path, StageError> stage_png(const fs::path& folder, std::uint32_t width, std::uint32_t height,
                                              std::string_view rgba, const StageHooks& hooks) {
  using Step = StageError::Step;
  const std::string id = hooks.new_id ? hooks.new_id() : base::ids::new_id();
  const fs::path path = folder / ("screenshot-" + id + ".png");
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (file.fd < 0) return std::unexpected(StageError{Step::Create, std::generic_category().message(errno)});

  const auto write = hooks.write ? hooks.write : write_all;
  std::string buffer;
  buffer.reserve(kStageBuffer);
  const auto drain = [&]() -> std::expected<void, std::string> {
    auto r = write(file.fd, buffer);
    buffer.clear();
    return r;
  };
  auto encoded = images::encode_png_to(
      width, height, rgba,
      [&](std::string_view piece) -> std::expected<void, std::string> {
        while (!piece.empty()) {
          const std::size_t take = std::min(piece.size(), kStageBuffer - buffer.size());
          buffer.append(piece.substr(0, take));
          piece.remove_prefix(take);
          if (buffer.size() == kStageBuffer)
            if (auto r = drain(); !r) return r;
        }
        return {};
      },
      images::PngEncoding::Fast);
  std::optional<StageError> failure;
  if (!encoded)
    failure = StageError{Step::Encode, encoded.error()};
  else if (auto flushed = drain(); !flushed)
    failure = StageError{Step::Flush, flushed.error()};
  if (::close(std::exchange(file.fd, -1)) != 0 && !failure)
    failure = StageError{Step::Flush, std::generic_category().message(errno)};
  if (failure) {
    remove_staged(path);
    return std::unexpected(std::move(*failure));
  }
  return path;
}

std::optional<int> monitor_index(std::span<const shell::Monitor> monitors, const CaptureFrame& frame) {
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (frame_of(monitors[i]) == frame) return int(i);
  const double cx = frame.x + frame.width / 2, cy = frame.y + frame.height / 2;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const CaptureFrame f = frame_of(monitors[i]);
    if (f.x <= cx && cx < f.x + f.width && f.y <= cy && cy < f.y + f.height) return int(i);
  }
  return std::nullopt;
}

std::expected<shell::Window, std::string> open_overlay(shell::App& app, const CaptureFrame& frame) {
  if (auto leftover = app.get_window(kOverlayLabel))
    if (auto r = leftover->destroy(); !r) return std::unexpected(r.error());
  shell::WindowSettings s;
  s.label = std::string(kOverlayLabel);
  s.page = "screenshot.html";
  s.title = std::string(kOverlayTitle);
  s.decorations = false;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.position = shell::LogicalPosition{std::round(frame.x), std::round(frame.y)};
  s.inner_size = shell::LogicalSize{std::round(frame.width), std::round(frame.height)};
  s.resizable = true;
  s.fullscreen = true;
  if (auto monitors = app.available_monitors()) s.fullscreen_monitor = monitor_index(*monitors, frame);
  s.visible = false;
  s.focus = true;
  s.background = shell::Rgba{0, 0, 0, 255};
  return app.create_window(std::move(s));
}

}  // namespace tandrill::screenshot
