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

#include "tandrill/copy_detection/services/images.hpp"

namespace tandrill::clipboard_native::staged_image {

inline constexpr std::size_t kMaxEncodedBytes = 8'388'608;
inline constexpr std::size_t kMaxDecoderBytes = 128'000'000;

// The decoders live with the previews, below this library; these names keep
// the clipboard code reading as it did.
using copy_detection::services::images::decode;
using copy_detection::services::images::Dimensions;
using copy_detection::services::images::encode_png;
using copy_detection::services::images::Format;
using copy_detection::services::images::guess_format;
using copy_detection::services::images::probe_dimensions;
using copy_detection::services::images::RgbaImage;

// The bounded decoder of every image that arrives from outside: at most
// kMaxEncodedBytes in, the pixel limit, kMaxDecoderBytes of decoder memory.
std::expected<RgbaImage, std::string> decode_limited(std::string_view bytes);

// Writes the pixels as a new PNG file (mode 0600) into `folder` and answers
// its file name: 12 id symbols plus ".png".
std::expected<std::string, std::string> stage_rgba_png(const std::filesystem::path& folder, std::uint64_t width,
                                                       std::uint64_t height, std::string_view rgba);

// Scales straight RGBA to exactly width x height with a triangle filter.
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tandrill::clipboard_native::staged_image
