#pragma once
// Images of the clipboard: the bounded decoder, the PNG encoder and the
// staging of captured images.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::clipboard_native::staged_image {

inline constexpr std::size_t kMaxEncodedBytes = 8'388'608;
inline constexpr std::uint64_t kMaxPixels = 16'000'000;
inline constexpr std::size_t kMaxDecoderBytes = 128'000'000;
inline constexpr std::string_view kPixelLimitMessage =
    "Clipboard image dimensions must be nonzero and within the 16,000,000-pixel limit";

// Straight (not premultiplied) 8-bit RGBA, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;
};

enum class Format { Png, Jpeg, WebP, Gif, Bmp };

// The format named by the leading bytes, or none.
std::optional<Format> guess_format(std::string_view bytes);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Reads the dimensions from the header alone, without decoding.
std::expected<Dimensions, std::string> probe_dimensions(Format format, std::string_view bytes);

bool within_pixel_limit(std::uint64_t width, std::uint64_t height);

// Decodes a header already probed, to no more than the header's size. The
// error text is the decoder's.
std::expected<RgbaImage, std::string> decode(Format format, std::string_view bytes, Dimensions expected);

// The bounded decoder of every image that arrives from outside.
std::expected<RgbaImage, std::string> decode_limited(std::string_view bytes);

// An 8-bit RGBA PNG with fast compression and adaptive filtering.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   std::string_view rgba);

// Writes the pixels as a new PNG file (mode 0600) into `folder` and answers
// its file name: 12 id symbols plus ".png".
std::expected<std::string, std::string> stage_rgba_png(const std::filesystem::path& folder, std::uint64_t width,
                                                       std::uint64_t height, std::string_view rgba);

// Scales straight RGBA to exactly width x height with a triangle filter.
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tandrill::clipboard_native::staged_image
