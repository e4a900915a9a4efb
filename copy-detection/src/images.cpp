/*
 * Turns untrusted image bytes into plain RGBA pixels and RGBA pixels into PNG. A preview runs
 * through the whole chain: the signature picks a format, a probe reads the size from the header,
 * the size is checked, a decoder fills a buffer bounded by that size, and the encoder writes the
 * result. PNG, JPEG and WebP go to their own libraries, while GIF and BMP share gdk-pixbuf. The C
 * libraries for JPEG and PNG writing leave by longjmp on errors, so raw functions hold the jump
 * targets and their callers own the buffers.
 */
#include "tandrill/copy_detection/services/images.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "tandrill/copy_detection/image_limits.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::images {

namespace {

// These readers do no bounds check; the caller must have checked the size. The casts through
// unsigned char stop bytes from 0x80 up being sign-extended. The bytes 01 2C give 300 here, and
// le16 gives 300 for 2C 01.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) | (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::expected<Dimensions, std::string> probe_png(std::string_view b) {
  // The 8-byte signature and the 4-byte chunk length put the chunk name at offset 12, followed by
  // width at 16 and height at 20, so 24 bytes are enough.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::unexpected(std::string("PNG header is truncated"));
  return Dimensions{be32(b, 16), be32(b, 20)};
}

std::expected<Dimensions, std::string> probe_jpeg(std::string_view b) {
  // Starts after the two-byte start marker and walks from segment to segment until a frame header
  // turns up.
  std::size_t p = 2;
  while (p + 1 < b.size()) {
    if (static_cast<unsigned char>(b[p]) != 0xFF) return std::unexpected(std::string("JPEG marker expected"));
    const auto marker = static_cast<unsigned char>(b[p + 1]);
    if (marker == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    p += 2;
    // These markers stand alone without a length field, so the next marker follows at once.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // At the end of the image or the start of scan data no frame header can follow in the header
    // part, so the search ends in the error below.
    if (marker == 0xD9 || marker == 0xDA) break;
    if (p + 2 > b.size()) break;
    const std::uint32_t length = be16(b, p);
    // C4, C8 and CC lie inside the frame header range but mark other segments, so reading a size
    // from them would give nonsense.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (p + 7 > b.size()) break;
      // From p come two length bytes, one precision byte, then height before width; that is why
      // the offsets are 3 and 5 and seven bytes must be present.
      return Dimensions{be16(b, p + 5), be16(b, p + 3)};
    }
    // The length counts its own two bytes, so a smaller value is invalid and would make the walk
    // read the length field as a marker.
    if (length < 2) return std::unexpected(std::string("JPEG segment length is invalid"));
    p += length;
  }
  return std::unexpected(std::string("JPEG has no frame header"));
}

std::expected<Dimensions, std::string> probe_webp(std::string_view b) {
  if (b.size() < 30) return std::unexpected(std::string("WebP header is truncated"));
  const std::string_view chunk = b.substr(12, 4);
  // The extended header stores each side minus one in three bytes: 7F 02 00 is 639, so the width
  // is 640.
  if (chunk == "VP8X") return Dimensions{le24(b, 24) + 1, le24(b, 27) + 1};
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return std::unexpected(std::string("WebP lossless signature is missing"));
    const std::uint32_t bits = le32(b, 21);
    // Both sides are packed as 14-bit values minus one, width in the low bits and height directly
    // above it.
    return Dimensions{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::unexpected(std::string("WebP frame signature is missing"));
    // The top two bits of each field hold a scaling hint and not size, so the mask drops them.
    return Dimensions{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  return std::unexpected(std::string("WebP chunk is unknown"));
}

std::expected<Dimensions, std::string> probe_gif(std::string_view b) {
  if (b.size() < 10) return std::unexpected(std::string("GIF header is truncated"));
  return Dimensions{le16(b, 6), le16(b, 8)};
}

// gdk-pixbuf keeps every frame of an animation, so the decoder's memory
// bound has to be checked against the frame count before it runs.
std::expected<std::size_t, std::string> gif_frame_count(std::string_view b) {
  if (b.size() < 13) return std::unexpected(std::string("GIF header is truncated"));
  // The signature and the logical screen descriptor take 13 bytes; a global colour table, if
  // flagged, comes next.
  std::size_t p = 13;
  const auto flags = static_cast<unsigned char>(b[10]);
  // The low three bits give the table size as a power of two: a value of 7 means 256 entries of 3
  // bytes, and 3 << 8 is 768.
  if (flags & 0x80) p += 3u << ((flags & 7) + 1);
  // Sub-blocks are a length byte and that many data bytes, ended by a zero length. False means the
  // data ran out first; p may then lie past the end, which the callers handle by stopping.
  const auto skip_sub_blocks = [&]() -> bool {
    while (p < b.size()) {
      const auto n = static_cast<unsigned char>(b[p]);
      p += 1 + n;
      if (n == 0) return true;
    }
    return false;
  };
  std::size_t frames = 0;
  while (p < b.size()) {
    const auto block = static_cast<unsigned char>(b[p]);
    if (block == 0x3B) break;
    if (block == 0x21) {
      // Steps over the extension introducer and its label, leaving p on the first sub-block.
      p += 2;
      if (!skip_sub_blocks()) break;
    } else if (block == 0x2C) {
      if (p + 10 > b.size()) break;
      const auto local = static_cast<unsigned char>(b[p + 9]);
      p += 10;
      if (local & 0x80) p += 3u << ((local & 7) + 1);
      p += 1;  // LZW minimum code size
      // Counted before its data is walked, so a frame cut off in the middle is still part of the
      // memory estimate.
      ++frames;
      if (!skip_sub_blocks()) break;
    } else {
      return std::unexpected(std::string("GIF block is unknown"));
    }
  }
  // Truncated data is no error here: the frames seen so far are returned and the decoder judges
  // the rest.
  return frames;
}

std::expected<Dimensions, std::string> probe_bmp(std::string_view b) {
  if (b.size() < 26) return std::unexpected(std::string("BMP header is truncated"));
  const std::uint32_t header = le32(b, 14);
  // The 12-byte header form has 16-bit sides; the other forms are read as signed 32-bit ones.
  if (header == 12) return Dimensions{le16(b, 18), le16(b, 20)};
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));
  if (w < 0) return std::unexpected(std::string("BMP width is negative"));
  // A negative height marks rows stored top to bottom, and only its size matters here. Negating in
  // 64 bits keeps the smallest value, -2147483648, from overflowing; it becomes 2147483648.
  return Dimensions{static_cast<std::uint32_t>(w),
                    h < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint32_t>(h)};
}

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(std::string(image.message));
  }
  // Asking for this format makes libpng convert palette, grey and 16-bit images to 8-bit RGBA. It
  // must be set before the buffer size is computed, since PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which is the layout RgbaImage promises.
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return out;
}

// libjpeg reports errors by longjmp, so nothing with a destructor may live
// in the frame that calls setjmp.
struct JpegError {
  // Must stay the first member: jpeg_fail gets only a pointer to it and casts that back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Must not return, because libjpeg expects error_exit to leave. The text is formatted first, while
// the error state is intact.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages, so recoverable damage neither prints nor stops the decode.
void jpeg_quiet(j_common_ptr, int) {}

// `out` must hold limit.width * limit.height * 4 bytes and `message` JMSG_LENGTH_MAX characters.
// On false, only `message` is meaningful.
bool decode_jpeg_raw(const unsigned char* data, std::size_t size, Dimensions limit, std::size_t max_alloc,
                     unsigned char* out,
                     std::uint32_t* width, std::uint32_t* height, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.message[0] = '\0';
  // Armed before the decompressor is created, since creation itself can raise an error.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The memory manager exists only after creation, so the bound cannot be set any earlier.
  cinfo.mem->max_memory_to_use = static_cast<long>(max_alloc);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header picks a default colour space, so this override has to come after it and
  // before decompression starts.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // `out` was sized from the limit, so a larger frame must be refused before the first row is
  // written.
  if (cinfo.output_width > limit.width || cinfo.output_height > limit.height || cinfo.output_components != 4) {
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG frame is larger than its header");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  *width = cinfo.output_width;
  *height = cinfo.output_height;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are packed by the actual width, not the limit: at width 100, row 3 starts at byte 1200.
    // Each read advances output_scanline, which ends the loop.
    JSAMPROW row = out + std::size_t(cinfo.output_scanline) * cinfo.output_width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes, Dimensions limit, std::size_t max_alloc) {
  std::string pixels(std::size_t(limit.width) * limit.height * 4, '\0');
  std::uint32_t w = 0, h = 0;
  char message[JMSG_LENGTH_MAX] = {};
  if (!decode_jpeg_raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), limit, max_alloc,
                       reinterpret_cast<unsigned char*>(pixels.data()), &w, &h, message)) {
    return std::unexpected(std::string(message));
  }
  // Cuts the buffer from the limit's size down to the frame really decoded.
  pixels.resize(std::size_t(w) * h * 4);
  return RgbaImage{w, h, std::move(pixels)};
}

std::expected<RgbaImage, std::string> decode_webp(std::string_view bytes, Dimensions limit) {
  int w = 0, h = 0;
  if (WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h) == 0) {
    return std::unexpected(std::string("WebP header is invalid"));
  }
  // The library's own reading of the size is compared with the probed one before the buffer is
  // allocated.
  if (std::uint32_t(w) > limit.width || std::uint32_t(h) > limit.height) {
    return std::unexpected(std::string("WebP frame is larger than its header"));
  }
  std::string pixels(std::size_t(w) * std::size_t(h) * 4, '\0');
  if (WebPDecodeRGBAInto(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                         reinterpret_cast<std::uint8_t*>(pixels.data()), pixels.size(), w * 4) == nullptr) {
    return std::unexpected(std::string("WebP data is invalid"));
  }
  return RgbaImage{std::uint32_t(w), std::uint32_t(h), std::move(pixels)};
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

std::expected<RgbaImage, std::string> decode_pixbuf(const char* type, std::string_view bytes, Dimensions limit) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type(type, &error));
  const auto fail = [&error](std::string fallback) {
    std::string message = error != nullptr ? std::string(error->message) : std::move(fallback);
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  };
  if (!loader) return fail("image loader is unavailable");
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error) != 0;
  // A loader has to be closed before it is released, even after a failed write. The error slot is
  // passed only when the write succeeded, because a GError that is already set must not be
  // overwritten.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != 0;
  if (!written || !closed) return fail("image data is invalid");
  // The loader owns this pixbuf, so it is not released here and stays valid only while `loader`
  // lives.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return fail("image data is invalid");
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (std::uint32_t(w) > limit.width || std::uint32_t(h) > limit.height) {
    return std::unexpected(std::string("image frame is larger than its header"));
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return std::unexpected(std::string("image sample layout is unsupported"));
  }
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  RgbaImage out{std::uint32_t(w), std::uint32_t(h), std::string(std::size_t(w) * h * 4, '\0')};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Source rows may be padded, so they are addressed by stride, while the output is packed at
      // four bytes per pixel. Three-channel images get an opaque alpha.
      const guchar* s = src + std::size_t(y) * stride + std::size_t(x) * channels;
      char* d = out.pixels.data() + (std::size_t(y) * w + x) * 4;
      d[0] = static_cast<char>(s[0]);
      d[1] = static_cast<char>(s[1]);
      d[2] = static_cast<char>(s[2]);
      d[3] = static_cast<char>(channels == 4 ? s[3] : 0xFF);
    }
  }
  return out;
}

struct PngWriteState {
  std::jmp_buf jump;
  char message[256];
};

// libpng requires that an error handler does not return. The text is copied into the state, which
// outlives the jump, and is cut to 255 characters.
void png_fail(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}
void png_quiet(png_structp, png_const_charp) {}
void png_append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
void png_no_flush(png_structp) {}

// The io pointer of an encoding into a sink: the sink's refusal stops libpng
// through its error path, with the sink's text.
struct SinkIo {
  const PngWrite* write;
  char message[256];
};
// On refusal the text travels from here through png_error to png_fail, and from there to the
// caller's message buffer. It is copied into `io` first because the result that owns it is
// destroyed before the jump.
void png_to_sink(png_structp png, png_bytep data, png_size_t size) {
  auto* io = static_cast<SinkIo*>(png_get_io_ptr(png));
  bool ok = false;
  {
    auto r = (*io->write)(std::string_view(reinterpret_cast<const char*>(data), size));
    ok = r.has_value();
    if (!ok) std::snprintf(io->message, sizeof io->message, "%s", r.error().c_str());
  }
  // Everything with a destructor is gone before libpng leaves by longjmp.
  if (!ok) png_error(png, io->message);
}

// Nothing with a destructor lives in this frame: libpng leaves it by longjmp.
bool encode_png_raw(std::uint32_t width, std::uint32_t height, png_bytep* rows, PngEncoding encoding, void* io,
                    png_rw_ptr write, char* message) {
  PngWriteState state;
  state.message[0] = '\0';
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_quiet);
  if (png == nullptr) {
    std::snprintf(message, 256, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Without an info struct the jump target is never armed, and the branch leaves at once. Later
  // errors in writing land here, with both structs to destroy.
  if (info == nullptr || setjmp(state.jump) != 0) {
    std::snprintf(message, 256, "%s", info == nullptr ? "out of memory" : state.message);
    png_destroy_write_struct(&png, info == nullptr ? nullptr : &info);
    return false;
  }
  png_set_write_fn(png, io, write, png_no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Filter and compression settings must be in place before the first row is written; Default
  // leaves libpng's choices untouched.
  if (encoding == PngEncoding::Fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Tests signatures only, so a match does not prove a valid image. Text that happens to begin with
// "BM" is taken for a BMP and is left to the later steps to reject.
std::optional<Format> guess_format(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (b.starts_with("\xff\xd8\xff")) return Format::Jpeg;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::WebP;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Format::Gif;
  if (b.starts_with("BM")) return Format::Bmp;
  return std::nullopt;
}

std::expected<Dimensions, std::string> probe_dimensions(Format format, std::string_view bytes) {
  switch (format) {
    case Format::Png: return probe_png(bytes);
    case Format::Jpeg: return probe_jpeg(bytes);
    case Format::WebP: return probe_webp(bytes);
    case Format::Gif: return probe_gif(bytes);
    case Format::Bmp: return probe_bmp(bytes);
  }
  return std::unexpected(std::string("Unknown image format"));
}

std::expected<RgbaImage, std::string> decode(Format format, std::string_view bytes, Dimensions limit,
                                             std::size_t max_alloc) {
  std::expected<RgbaImage, std::string> image;
  switch (format) {
    case Format::Png: image = decode_png(bytes); break;
    case Format::Jpeg: image = decode_jpeg(bytes, limit, max_alloc); break;
    case Format::WebP: image = decode_webp(bytes, limit); break;
    case Format::Gif: {
      const auto frames = gif_frame_count(bytes);
      if (!frames) return std::unexpected(frames.error());
      // The product is computed in 64 bits before any frame is decoded. With the preview bound of
      // 536870912 bytes, 100 frames of 1000 by 1000 need 400000000 and pass, while 135 need
      // 540000000 and are refused.
      if (*frames * std::uint64_t(limit.width) * limit.height * 4 > max_alloc) {
        return std::unexpected(std::string("GIF animation needs more memory than the decoder may use"));
      }
      image = decode_pixbuf("gif", bytes, limit);
      break;
    }
    case Format::Bmp: image = decode_pixbuf("bmp", bytes, limit); break;
  }
  // decode_png takes no limit, so this is where its result is held to the header's size; the other
  // decoders also compare it themselves.
  if (image && (image->width > limit.width || image->height > limit.height)) {
    return std::unexpected(std::string("image is larger than its header"));
  }
  return image;
}

std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height, std::string_view rgba,
                                                   PngEncoding encoding) {
  // The row pointers below trust this size, so a mismatch would let libpng read outside the
  // pixels.
  if (std::uint64_t(width) * height * 4 != rgba.size() || width == 0 || height == 0) {
    return std::unexpected(std::string("Invalid clipboard image data"));
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng's interface wants non-const rows, though writing only reads them.
    rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(rgba.data())) + std::size_t(y) * width * 4;
  }
  std::string out;
  char message[256] = {};
  if (!encode_png_raw(width, height, rows.data(), encoding, &out, png_append, message))
    return std::unexpected(std::string(message));
  return out;
}

std::expected<void, std::string> encode_png_to(std::uint32_t width, std::uint32_t height, std::string_view rgba,
                                               const PngWrite& write, PngEncoding encoding) {
  if (std::uint64_t(width) * height * 4 != rgba.size() || width == 0 || height == 0) {
    return std::unexpected(std::string("Invalid clipboard image data"));
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(rgba.data())) + std::size_t(y) * width * 4;
  }
  // Holds a pointer to `write`, which is enough because encoding finishes before this call
  // returns. Pieces already handed over when an error occurs are not taken back.
  SinkIo io{&write, {}};
  char message[256] = {};
  if (!encode_png_raw(width, height, rows.data(), encoding, &io, png_to_sink, message))
    return std::unexpected(std::string(message));
  return {};
}

// Every failure gives the same empty result, so a caller cannot tell an unknown format from a
// broken or oversized image.
std::optional<std::string> image_preview(std::string_view bytes) {
  const auto format = guess_format(bytes);
  if (!format) return std::nullopt;
  const auto dims = probe_dimensions(*format, bytes);
  // within_pixel_count accepts a zero side, which is why the empty case needs its own test next.
  if (!dims || !image_limits::within_pixel_count(dims->width, dims->height)) return std::nullopt;
  // Nothing to draw: an empty image has no PNG form.
  if (dims->width == 0 || dims->height == 0) return std::nullopt;
  const auto image = decode(*format, bytes, *dims, kPreviewAllocBytes);
  if (!image) return std::nullopt;
  auto png = encode_png(image->width, image->height, image->pixels, PngEncoding::Default);
  if (!png) return std::nullopt;
  return std::move(*png);
}

// Matches a word anywhere in the name, ignoring ASCII case, so "public.tiff" counts even though
// guess_format knows no TIFF. A match is a hint about the name and says nothing of the bytes.
bool is_image_flavor(std::string_view type) {
  const std::string lower = native_format::shared::ascii_lower(type);
  for (const std::string_view word : {"png", "jpeg", "tiff", "image"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tandrill::copy_detection::services::images
