#pragma once
// What this platform can write of a stored copy, and the write itself.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tandrill/clipboard/ports.hpp"
#include "tandrill/clipboard/replay.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

namespace tandrill::clipboard_native {

namespace portable {

struct TextChoice {
  std::string_view text;
};
struct PngChoice {
  std::string_view bytes;
};
using WriteChoice = std::variant<TextChoice, PngChoice>;

// Borrows from `snapshot`.
std::expected<WriteChoice, std::string> select_write(const clipboard::replay::ResolvedClipboardSnapshot& snapshot);

// The checks of a PNG flavor before it is written, and its pixels.
std::expected<staged_image::RgbaImage, std::string> decode_png_for_write(std::string_view bytes);

}  // namespace portable

class NativeClipboard final : public clipboard::ports::ClipboardPort {
 public:
  std::expected<void, std::string> write(const clipboard::replay::ResolvedClipboardSnapshot& snapshot) override;
};

std::expected<void, std::string> write_snapshot(const clipboard::replay::ResolvedClipboardSnapshot& snapshot);
std::expected<void, std::string> write_image_rgba(std::uint64_t width, std::uint64_t height, std::string rgba);

}  // namespace tandrill::clipboard_native
