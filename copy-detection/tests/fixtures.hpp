/*
 * Supplies the tests with encoded images, scratch folders and files, and reads results back for
 * comparison. The PNG, JPEG and WebP makers share rgba_pattern, so a test can call it again with
 * the same size and seed and compare the result with png_pixels. The PNG helpers report failure
 * through empty strings or default fields, which callers have to check.
 */
#pragma once
// Images made with the codec libraries themselves, temporary asset folders,
// and a captured log.

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "tandrill/base/log.hpp"

namespace tandrill::copy_detection::testing {

// Owns its folder from construction to destruction; a copy would remove the same tree twice, so
// copying is deleted.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tandrill-formats.XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the template is a writable string.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken its own access away, and remove_all could not then empty the folder.
    // The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes exact; a file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string test_file(const char* name) {
  return read_file(std::filesystem::path(TANDRILL_TEST_DIR) / "data" / name);
}

inline int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // lstat describes a symbolic link itself, not its target. A missing path gives -1, which no real
  // mode equals.
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A gradient so that every pixel differs from its neighbours.
inline std::string rgba_pattern(std::uint32_t w, std::uint32_t h, unsigned seed = 0) {
  std::string px(std::size_t(w) * h * 4, '\0');
  // With seed 0 the first pixel is 0, 7, 14 and the second 29, 36, 43, before alpha is set.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>((i * 7 + seed * 31 + i / 4) & 0xFF);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = static_cast<char>(0xFF);
  return px;
}

inline std::string make_png(std::uint32_t w, std::uint32_t h, unsigned seed = 0) {
  const std::string px = rgba_pattern(w, h, seed);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only asks for the size; the second fills a buffer of that
  // size and stores the length really used.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// A PNG of one solid colour: compresses to almost nothing at any size.
inline std::string make_flat_png(std::uint32_t w, std::uint32_t h) {
  // Alpha is 0x40 as well, so these pixels are partly transparent.
  const std::string px(std::size_t(w) * h * 4, '\x40');
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// A small PNG whose IHDR claims any size: a valid header, then a little
// image data and the end chunk, so that a reader gets as far as sizing its
// pixel buffer.
inline std::string png_header_claiming(std::uint32_t w, std::uint32_t h) {
  // A chunk is the big-endian body length, the type, the body and a CRC. The CRC covers type and
  // body but not the length, so the two are joined before it is computed.
  const auto chunk = [](std::string type, const std::string& body) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(body.size() >> s));
    type += body;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(type.data()), type.size()));
    out += type;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(crc >> s));
    return out;
  };
  std::string ihdr;
  for (const std::uint32_t v : {w, h}) {
    // Big-endian as PNG requires: 20000 becomes 00 00 4E 20.
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>(v >> s));
  }
  // The length is given because the literal holds NUL bytes. Depth 8 and colour type 6 mean 8-bit
  // RGBA.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  const std::string raw(256, '\0');
  uLongf size = compressBound(raw.size());
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  idat.resize(size);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

inline std::string make_jpeg(std::uint32_t w, std::uint32_t h) {
  const std::string px = rgba_pattern(w, h);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler must be in place before the compressor is created, since creation can
  // already report errors.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and may replace it while growing, so it is read only after
  // jpeg_finish_compress and freed here.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(px.data())) + std::size_t(cinfo.next_scanline) * w * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

inline std::string make_webp(std::uint32_t w, std::uint32_t h) {
  const std::string px = rgba_pattern(w, h);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(reinterpret_cast<const std::uint8_t*>(px.data()), int(w), int(h),
                                                  int(w * 4), &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

struct PngHeader {
  // Colour type 0 is valid in PNG (greyscale), so -1 marks a header that was not read.
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = -1;
};

// The IHDR of a PNG, read with libpng.
inline PngHeader png_header(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  PngHeader info;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return info;
  info.width = image.width;
  info.height = image.height;
  png_image_free(&image);
  // Signature 8, chunk length 4, type 4, width 4 and height 4 put the bit depth at byte 24 and the
  // colour type at 25.
  if (png.size() >= 26) {
    info.bit_depth = static_cast<unsigned char>(png[24]);
    info.color_type = static_cast<unsigned char>(png[25]);
  }
  return info;
}

// Decodes a PNG to straight RGBA with libpng.
inline std::string png_pixels(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  // The size depends on the format, so the format must be chosen before this.
  std::string out(PNG_IMAGE_SIZE(image), '\0');
  if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
  return out;
}

// Standard output while alive, flushed log lines included.
class CapturedLog {
 public:
  CapturedLog() { ::testing::internal::CaptureStdout(); }
  std::string take() {
    // Buffered lines must reach standard output before the capture ends. Taking the text ends it,
    // so call this once per object.
    base::log::flush();
    return ::testing::internal::GetCapturedStdout();
  }
};

}  // namespace tandrill::copy_detection::testing
