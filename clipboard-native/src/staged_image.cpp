/*
 * Decodes images within size limits, stages raw pixels as PNG files in a private folder, and
 * resizes pictures with a triangle filter. Cheap checks come before costly work: byte counts and
 * dimensions are tested before decoding, and the pixel buffer's length before a file is created. A
 * staging attempt that fails after creating its file tries to remove it again. Resizing computes
 * the weights for each axis once, then filters rows and columns in separate passes.
 */
#include "tandrill/clipboard_native/staged_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "private_dirs.hpp"
#include "tandrill/base/fd.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/copy_detection/image_limits.hpp"

namespace tandrill::clipboard_native::staged_image {

namespace image_limits = copy_detection::image_limits;

namespace {

using Fd = base::Fd;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::expected<RgbaImage, std::string> decode_limited(std::string_view bytes) {
  if (bytes.size() > kMaxEncodedBytes) return std::unexpected(std::string("Image exceeds the asset size limit"));
  const auto format = guess_format(bytes);
  if (!format) return std::unexpected(std::string("Unknown image format"));
  const auto dims = probe_dimensions(*format, bytes);
  if (!dims) return std::unexpected(dims.error());
  // Tested on the probed size, so a small file that declares a huge picture is refused before its
  // pixels are decoded.
  if (auto ok = image_limits::check_dimensions(dims->width, dims->height); !ok) {
    return std::unexpected(ok.error().to_string());
  }
  auto image = decode(*format, bytes, *dims, kMaxDecoderBytes);
  if (!image) return std::unexpected("Failed to decode image: " + image.error());
  return image;
}

// Returns only the file name; the caller has to join it to `folder` again.
std::expected<std::string, std::string> stage_rgba_png(const std::filesystem::path& folder, std::uint64_t width,
                                                       std::uint64_t height, std::string_view rgba) {
  if (width > 0xFFFFFFFFULL || height > 0xFFFFFFFFULL) {
    return std::unexpected(std::string("Invalid clipboard image data"));
  }
  if (auto ok = image_limits::check_dimensions(width, height); !ok) return std::unexpected(ok.error().to_string());
  if (rgba.size() != width * height * 4) return std::unexpected(std::string("Invalid clipboard image data"));

  std::error_code ec = detail::create_private_dirs(folder);
  if (ec) return std::unexpected("Clipboard staging directory unavailable: " + ec.message());

  const std::string name = base::ids::new_id().substr(0, 12) + ".png";
  const std::filesystem::path path = folder / name;
  // O_EXCL makes a name collision an error instead of overwriting an earlier image, and mode 0600
  // keeps the file to its user.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected("Clipboard image staging failed: " + errno_text(errno));

  const auto remove_partial = [&] {
    ::close(fd.release());
    std::filesystem::remove(path, ec);
  };
  const auto png = encode_png(std::uint32_t(width), std::uint32_t(height), rgba);
  if (!png) {
    remove_partial();
    return std::unexpected("PNG encoding failed: " + png.error());
  }
  std::size_t done = 0;
  // A write may take only part of the data, so `done` marks where to resume. An interrupted call
  // is repeated, and a return of zero is reported as EIO so that the loop cannot spin.
  while (done < png->size()) {
    const ssize_t n = ::write(fd.get(), png->data() + done, png->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because the close and remove in remove_partial can change errno.
      const int err = n < 0 ? errno : EIO;
      remove_partial();
      return std::unexpected("PNG encoding failed: " + errno_text(err));
    }
    done += std::size_t(n);
  }
  // Closed by hand because some write errors only surface here, and a destructor could not report
  // them.
  if (::close(fd.release()) != 0) {
    const int err = errno;
    std::filesystem::remove(path, ec);
    return std::unexpected("PNG encoding failed: " + errno_text(err));
  }
  return name;
}

namespace {

// weights[k] belongs to the source pixel at index first + k.
struct Contribution {
  std::size_t first = 0;
  std::vector<float> weights;
};

// Reducing 4 pixels to 2 gives ratio and scale 2. Output pixel 0 has its center at 1.0 and reads
// sources 0 to 2 with weights 0.75, 0.75 and 0.25; divided by their sum of 1.75 they become about
// 0.43, 0.43 and 0.14.
std::vector<Contribution> triangle_weights(std::uint32_t src, std::uint32_t dst) {
  const double ratio = double(src) / double(dst);
  // When shrinking, the filter widens with the ratio so that no source pixel is skipped; when
  // enlarging, it stays at one source pixel to each side and interpolates.
  const double scale = std::max(ratio, 1.0);
  std::vector<Contribution> out(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(center - scale));
    const auto right = static_cast<std::int64_t>(std::ceil(center + scale));
    const std::size_t first = std::size_t(std::clamp<std::int64_t>(left, 0, std::int64_t(src) - 1));
    const std::size_t last = std::size_t(std::clamp<std::int64_t>(right, 0, std::int64_t(src)));
    Contribution c{first, {}};
    double sum = 0;
    for (std::size_t j = first; j < last; ++j) {
      const double t = (double(j) + 0.5 - center) / scale;
      const double w = std::max(0.0, 1.0 - std::abs(t));
      c.weights.push_back(float(w));
      sum += w;
    }
    if (sum > 0) {
      // Filters cut off at the border have a smaller sum; without this division the picture's
      // edges would darken.
      for (auto& w : c.weights) w = float(w / sum);
    }
    out[i] = std::move(c);
  }
  return out;
}

}  // namespace

RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const auto horizontal = triangle_weights(image.width, width);
  const auto vertical = triangle_weights(image.height, height);
  RgbaImage out{width, height, std::string(std::size_t(width) * height * 4, '\0')};
  // The horizontal pass is kept only for the source rows that one band of
  // destination rows reads, so a screen-sized image needs a few rows of
  // floats rather than the whole source height. Each value is computed as a
  // whole-image pass would compute it.
  constexpr std::uint32_t kBand = 64;
  std::vector<float> mid;
  for (std::uint32_t band = 0; band < height; band += kBand) {
    const std::uint32_t band_end = std::min<std::uint32_t>(height, band + kBand);
    // Starts as an empty range that the loop widens to the rows this band reads. Going from 1440
    // to 360 rows, the first band needs source rows 0 to 257, so 258 rows are held instead of
    // 1440.
    std::size_t src_first = image.height, src_last = 0;
    for (std::uint32_t y = band; y < band_end; ++y) {
      src_first = std::min(src_first, vertical[y].first);
      src_last = std::max(src_last, vertical[y].first + vertical[y].weights.size());
    }
    if (src_last <= src_first) src_last = src_first;
    mid.assign((src_last - src_first) * width * 4, 0.0f);
    for (std::size_t y = src_first; y < src_last; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto& c = horizontal[x];
        for (int ch = 0; ch < 4; ++ch) {
          float acc = 0;
          for (std::size_t k = 0; k < c.weights.size(); ++k) {
            // The cast matters where char is signed: a byte of 200 would otherwise count as -56.
            acc += c.weights[k] *
                   static_cast<unsigned char>(image.pixels[(y * image.width + c.first + k) * 4 + ch]);
          }
          mid[((y - src_first) * width + x) * 4 + ch] = acc;
        }
      }
    }
    for (std::uint32_t y = band; y < band_end; ++y) {
      const auto& c = vertical[y];
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          float acc = 0;
          for (std::size_t k = 0; k < c.weights.size(); ++k) {
            // `mid` starts at source row src_first, so the absolute row number is shifted back by
            // that much.
            acc += c.weights[k] * mid[((c.first + k - src_first) * width + x) * 4 + ch];
          }
          // Rounds to the nearest value and clamps it, so float error cannot wrap a channel past 0
          // or 255.
          out.pixels[(std::size_t(y) * width + x) * 4 + ch] =
              static_cast<char>(static_cast<unsigned char>(std::clamp(std::lround(acc), 0L, 255L)));
        }
      }
    }
  }
  return out;
}

}  // namespace tandrill::clipboard_native::staged_image
