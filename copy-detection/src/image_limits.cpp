/*
 * Checks image sizes against kMaxPixels, with a lenient form that lets empty images through and a
 * strict form that check_dimensions turns into an error.
 */
#include "tandrill/copy_detection/image_limits.hpp"

namespace tandrill::copy_detection::image_limits {

bool within_pixel_count(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return true;
  // The other side is at least 1, so one oversized side already fails; this also keeps huge
  // factors out of a product that could wrap.
  if (width > kMaxPixels || height > kMaxPixels) return false;
  return width * height <= kMaxPixels;
}

bool within_pixel_limit(std::uint64_t width, std::uint64_t height) {
  return width != 0 && height != 0 && within_pixel_count(width, height);
}

std::expected<void, ImageLimitError> check_dimensions(std::uint64_t width, std::uint64_t height) {
  if (!within_pixel_limit(width, height)) return std::unexpected(ImageLimitError{});
  return {};
}

}  // namespace tandrill::copy_detection::image_limits
