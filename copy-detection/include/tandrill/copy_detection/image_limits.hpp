#pragma once
// The size rule every image the program stages, writes or previews obeys,
// and the one error that reports it.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace tandrill::copy_detection::image_limits {

inline constexpr std::uint64_t kMaxPixels = 16'000'000;

struct ImageLimitError {
  static constexpr std::string_view kText =
      "Clipboard image dimensions must be nonzero and within the 16,000,000-pixel limit";

  std::string_view text() const { return kText; }
  std::string to_string() const { return std::string(kText); }

  friend bool operator==(const ImageLimitError&, const ImageLimitError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ImageLimitError& e) { return out << e.text(); }
};

// At most kMaxPixels, counted in 64 bits; sides large enough to overflow
// the product are refused before it is formed.
bool within_pixel_count(std::uint64_t width, std::uint64_t height);

// Both sides at least 1 and within the pixel count.
bool within_pixel_limit(std::uint64_t width, std::uint64_t height);

std::expected<void, ImageLimitError> check_dimensions(std::uint64_t width, std::uint64_t height);

}  // namespace tandrill::copy_detection::image_limits
