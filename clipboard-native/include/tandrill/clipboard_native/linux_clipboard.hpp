#pragma once
// The desktop clipboard on X11 and on Wayland (through the compositor's
// data-control protocol): reading one format, the owner's application, the
// process-wide writer, the terminal share and key presses.
//
// A session is Wayland exactly when WAYLAND_DISPLAY is set and not empty.
// Where it names no socket, the compositor cannot be reached or offers no
// data control, reads and writes go on through X11 (XWayland) in the same
// call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

namespace tandrill::clipboard_native::linux_clipboard {

inline constexpr std::chrono::milliseconds kAnswerTimeout{2000};
// The capture-side reads stop here: one owner's value must not exhaust memory.
inline constexpr std::size_t kCaptureTextLimit = 8'388'608;

// The bytes, or none when the clipboard does not offer `mime` (on Wayland
// also when it is empty or there is no seat). Each wait is bounded by
// kAnswerTimeout; on Wayland one deadline covers the whole read.
std::expected<std::optional<std::string>, std::string> read_format(std::string_view mime, std::size_t limit,
                                                                   const EnvView& env = EnvView::process());

struct Owner {
  std::string class_name;
  std::optional<std::string> icon_png;  // 64 x 64
};
std::optional<Owner> owner(const EnvView& env = EnvView::process());

// _NET_WM_ICON values split into icons, and the one the owner answer uses.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint32_t> argb;
};
std::vector<Icon> split_icons(std::span<const std::uint32_t> values);
// The narrowest at least 64 wide (first of equals), else the widest (last of
// equals).
std::optional<std::size_t> choose_icon(const std::vector<Icon>& icons);
std::optional<std::string> icon_png(std::span<const std::uint32_t> values);

enum class Selection { Clipboard, Primary };

// The clipboard access layer: its own connection for reads, and its own
// thread that serves what it sets for as long as it lives (on X11 with a
// hidden window; on Wayland a data-control connection, while each read
// opens a connection of its own).
class ClipboardHandle {
 public:
  static std::expected<std::unique_ptr<ClipboardHandle>, std::string> open(const EnvView& env = EnvView::process());
  virtual ~ClipboardHandle() = default;

  // X11: UTF8_STRING, then text/plain;charset=utf-8, text/plain, then
  // STRING as Latin-1. Wayland: text/plain;charset=utf-8, then UTF8_STRING,
  // then text/plain. Invalid UTF-8 comes back repaired; at most
  // kCaptureTextLimit bytes.
  virtual std::expected<std::optional<std::string>, std::string> get_text(Selection selection) = 0;
  // image/png first, then the other formats the decoder knows. A refused
  // or unreadable image is no image.
  virtual std::optional<staged_image::RgbaImage> get_image(Selection selection) = 0;

  // Text is offered as UTF-8 in every text type, and as Latin-1 in STRING.
  virtual std::expected<void, std::string> set_text(Selection selection, std::string_view text) = 0;
  virtual std::expected<void, std::string> set_image(Selection selection, const staged_image::RgbaImage& image) = 0;
};

std::expected<void, std::string> write_text(std::string_view text, const EnvView& env = EnvView::process());
std::expected<void, std::string> write_rgba(const staged_image::RgbaImage& image,
                                            const EnvView& env = EnvView::process());
bool share_text_with_terminals(const EnvView& env = EnvView::process());
// Whether the writer slot holds a handle (the next write reuses it).
bool writer_has_handle();

// Linux input-event codes; X11 key codes are those plus 8.
std::expected<void, std::string> press_x11(std::uint8_t modifier, std::uint8_t key,
                                           const EnvView& env = EnvView::process());

}  // namespace tandrill::clipboard_native::linux_clipboard
