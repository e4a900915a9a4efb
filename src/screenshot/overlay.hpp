#pragma once

// The staged copy of a capture that the overlay page displays, and the
// overlay window laid over the captured monitor.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "screenshot/capture_session.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::screenshot {

inline constexpr std::size_t kStageBuffer = 8192;
inline constexpr std::string_view kOverlayLabel = "screenshot";
inline constexpr std::string_view kOverlayTitle = "Tandrill screenshot";

// Test seams of the staging; empty members take the real ones.
struct StageHooks {
  std::function<std::string()> new_id;
  // Writes one buffer-full to the file.
  std::function<std::expected<void, std::string>(int fd, std::string_view bytes)> write;
};

struct StageError {
  enum class Step { Create, Encode, Flush };
  Step step = Step::Create;
  std::string text;
  // "Could not stage the screenshot: {}" or "Could not encode the
  // screenshot: {}".
  std::string message() const;
};

// "screenshot-" + a new id + ".png" in `folder`, created new with mode 0600
// and written as an RGBA PNG at the fast level through an 8,192-byte buffer.
// An existing file of that name is left untouched and the staging fails; a
// file that was created and could not be completed is removed.
std::expected<std::filesystem::path, StageError> stage_png(const std::filesystem::path& folder, std::uint32_t width,
                                                           std::uint32_t height, std::string_view rgba,
                                                           const StageHooks& hooks = {});

// The shell's monitor index for a frame: the monitor whose logical rectangle
// equals it, else the one that holds its centre.
std::optional<int> monitor_index(std::span<const shell::Monitor> monitors, const CaptureFrame& frame);

// Destroys a leftover overlay, then builds the new one hidden, full screen on
// the frame's monitor.
std::expected<shell::Window, std::string> open_overlay(shell::App& app, const CaptureFrame& frame);

}  // namespace tandrill::screenshot
