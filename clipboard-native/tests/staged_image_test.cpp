#include "tandrill/clipboard_native/staged_image.hpp"
#include "tandrill/copy_detection/image_limits.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using namespace tandrill::clipboard_native;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tandrill-img.XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A PNG whose IHDR claims any size, with a valid CRC and no image data.
std::string png_header_claiming(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = "IHDR";
  for (const std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>(v >> s));
  }
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size()));
  std::string out = "\x89PNG\r\n\x1a\n";
  out += std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(crc >> s));
  return out;
}

int mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DecodeLimited, RefusalsBeforeDecoding) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"one byte over the size limit", "\x89PNG\r\n\x1a\n" + std::string(8'388'601, '\0'),
       "Image exceeds the asset size limit"},
      {"unknown signature", "hello world", "Unknown image format"},
      {"empty", "", "Unknown image format"},
      {"header claims 20000 x 20000", png_header_claiming(20000, 20000), tandrill::copy_detection::image_limits::ImageLimitError{}.to_string()},
      {"header claims a zero side", png_header_claiming(0, 10), tandrill::copy_detection::image_limits::ImageLimitError{}.to_string()},
      {"truncated PNG header", "\x89PNG\r\n\x1a\n\0\0", "PNG header is truncated"},
  };
  for (const auto& c : cases) {
    const auto r = staged_image::decode_limited(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(DecodeLimited, PngRoundTripKeepsPartialAlphaBytes) {
  std::string px;
  for (int i = 0; i < 3 * 2; ++i) px += {char(i * 40), char(255 - i * 30), char(i * 7), char(i * 50)};
  const auto png = staged_image::encode_png(3, 2, px);
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto back = staged_image::decode_limited(*png);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, px);
}

// Minimal hand-made files, so each decoder is reached through decode_limited.
TEST(DecodeLimited, BmpAndGifGoThroughTheirDecoders) {
  // 1 x 1 24-bit BMP, pixel blue-green-red = 0x10 0x20 0x30.
  std::string bmp = "BM";
  const auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  bmp += le32(58) + le32(0) + le32(54) + le32(40) + le32(1) + le32(1) + std::string("\x01\x00\x18\x00", 4) +
         le32(0) + le32(4) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string("\x10\x20\x30\x00", 4);
  const auto b = staged_image::decode_limited(bmp);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->pixels, std::string("\x30\x20\x10\xff", 4));

  // 1 x 1 GIF with a two-colour table; the pixel is colour 0, red.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      35);
  const auto g = staged_image::decode_limited(gif);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->pixels, std::string("\xff\x00\x00\xff", 4));
}

// Each frame of an animation is kept whole by the decoder, so many large
// frames in a small file are refused before decoding.
TEST(DecodeLimited, GifAnimationBeyondTheDecoderMemoryIsRefused) {
  std::string gif("GIF89a\xa0\x0f\xa0\x0f\x80\x00\x00\xff\x00\x00\x00\x00\x00", 19);  // 4000 x 4000
  const std::string frame(",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  for (int i = 0; i < 3; ++i) gif += frame;
  gif += ";";
  const auto r = staged_image::decode_limited(gif);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to decode image: GIF animation needs more memory than the decoder may use");
}

TEST(DecodeLimited, BrokenBodiesGiveTheDecodeMessage) {
  for (const std::string& bytes : {std::string("\xff\xd8\xff\xc0\x00\x11\x08\x00\x02\x00\x02\x03", 12) +
                                       std::string(20, '\0'),
                                   std::string("GIF89a\x02\x00\x02\x00", 10) + std::string(4, '\0')}) {
    const auto r = staged_image::decode_limited(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to decode image: ")) << r.error();
  }
}

TEST(StageRgbaPng, LimitsTable) {
  TempDir dir;
  struct Case {
    std::uint64_t w, h;
    std::int64_t len_delta;
    std::string error;
  };
  const std::string limit = tandrill::copy_detection::image_limits::ImageLimitError{}.to_string();
  const Case cases[] = {
      {4001, 4000, 0, limit},
      {0, 10, 0, limit},
      {10, 0, 0, limit},
      {1ULL << 32, 1, 0, "Invalid clipboard image data"},
      {2, 2, -1, "Invalid clipboard image data"},
      {2, 2, 1, "Invalid clipboard image data"},
  };
  for (const auto& c : cases) {
    const std::uint64_t n = c.w * c.h * 4 > 64'000'004 ? 4 : c.w * c.h * 4;
    const std::string px(std::size_t(std::int64_t(n) + c.len_delta), '\0');
    const auto r = staged_image::stage_rgba_png(dir.path, c.w, c.h, px);
    ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(r.error(), c.error) << c.w << "x" << c.h;
  }
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(StageRgbaPng, LargestImageIsStagedPrivately) {
  TempDir dir;
  const fs::path staging = dir.path / "clipboard" / "staging";
  const std::string px(std::size_t(4000) * 4000 * 4, '\x80');
  const auto name = staged_image::stage_rgba_png(staging, 4000, 4000, px);
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(name->size(), 16u);
  EXPECT_TRUE(name->ends_with(".png"));
  const fs::path file = staging / *name;
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(mode_of(file), 0600);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto back = staged_image::decode_limited(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 4000u);
  EXPECT_TRUE(back->pixels == px);
}

TEST(ResizeTriangle, UniformStaysUniformAndSizeIsExact) {
  for (const auto& [w, h] : {std::pair{256u, 256u}, {16u, 16u}, {128u, 32u}}) {
    staged_image::RgbaImage in{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) in.pixels += std::string("\x11\x22\x33\x44", 4);
    const auto out = staged_image::resize_triangle(in, 64, 64);
    ASSERT_EQ(out.pixels.size(), 64u * 64 * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels.substr(i, 4), std::string("\x11\x22\x33\x44", 4)) << w << " at " << i;
    }
  }
}

}  // namespace
