#pragma once
// The program's one image stack: signature probe, header reader, bounded
// decoders (PNG, JPEG, WebP, GIF, BMP), the PNG encoder, and the previews
// made from them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::copy_detection::services::images {

// Straight (not premultiplied) 8-bit RGBA, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;
};

enum class Format { Png, Jpeg, WebP, Gif, Bmp };

// The format named by the leading bytes (at most 16 are looked at), or none.
std::optional<Format> guess_format(std::string_view bytes);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Reads the dimensions from the header alone, without decoding.
std::expected<Dimensions, std::string> probe_dimensions(Format format, std::string_view bytes);

// Decodes a header already probed, to no more than the header's size and with
// at most `max_alloc` bytes of decoder memory. The error text is the decoder's.
std::expected<RgbaImage, std::string> decode(Format format, std::string_view bytes, Dimensions limit,
                                             std::size_t max_alloc);

enum class PngEncoding {
  Fast,     // compression level 1, every filter tried per row
  Default,  // libpng's own compression level and filter choice
};
// An 8-bit RGBA PNG.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   std::string_view rgba,
                                                   PngEncoding encoding = PngEncoding::Fast);

// The same PNG handed piece by piece to `write` as the encoder makes it, for
// a file written through a buffer. A refusal of `write` ends the encoding
// with its text.
using PngWrite = std::function<std::expected<void, std::string>(std::string_view)>;
std::expected<void, std::string> encode_png_to(std::uint32_t width, std::uint32_t height, std::string_view rgba,
                                               const PngWrite& write, PngEncoding encoding = PngEncoding::Fast);

// The decoder memory a preview may use.
inline constexpr std::size_t kPreviewAllocBytes = std::size_t(512) << 20;

// A PNG of the same pixel size as the image in `bytes`, or none for anything
// that is not a decodable image within the pixel count. The header is checked
// before any pixel buffer exists.
std::optional<std::string> image_preview(std::string_view bytes);

// Whether a clipboard type name looks like an image type.
bool is_image_flavor(std::string_view type);

}  // namespace tandrill::copy_detection::services::images

namespace tandrill::copy_detection::services::images::excalidraw {

// Whether the format holds a drawing scene: a JSON object whose "elements"
// are objects with string "id" and "type", offered under a drawing type name
// or carrying a drawing "type" of its own.
bool is_excalidraw(std::string_view type, std::string_view bytes);

}  // namespace tandrill::copy_detection::services::images::excalidraw
