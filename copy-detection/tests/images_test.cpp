// Previews, the image-type test, the drawing test and the pixel rule.

#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "tandrill/copy_detection/image_limits.hpp"
#include "tandrill/copy_detection/services/images.hpp"

namespace {

namespace images = tandrill::copy_detection::services::images;
namespace limits = tandrill::copy_detection::image_limits;
using namespace tandrill::copy_detection::testing;

// Compared in full, so a change to the limit or to its wording has to be made here too.
constexpr std::string_view kLimitText =
    "Clipboard image dimensions must be nonzero and within the 16,000,000-pixel limit";

TEST(ImageLimits, TheRuleAndItsText) {
  struct Case {
    std::uint64_t w, h;
    bool ok;
  };
  // Only the product is bounded: 4000 x 4000 is exactly 16,000,000 and passes, as does a single
  // row of that length, while 4001 x 4000 is 16,004,000 and fails.
  const Case cases[] = {
      {1, 1, true},
      {4000, 4000, true},
      {16'000'000, 1, true},
      {0, 10, false},
      {10, 0, false},
      {16'000'001, 1, false},
      {4001, 4000, false},
      // The product wraps in 64 bits; the sides alone already break the rule.
      {std::uint64_t(1) << 32, std::uint64_t(1) << 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const auto r = limits::check_dimensions(c.w, c.h);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().text(), kLimitText);
      std::ostringstream shown;
      // The streamed form must carry the same words as text().
      shown << r.error();
      EXPECT_EQ(shown.str(), kLimitText);
    }
  }
}

TEST(ImagePreview, DecodableImagesKeepTheirSizeAsEightBitRgbaPng) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t w, h;
  };
  // Apart from the single-pixel GIF, width and height differ, so a decoder that swapped them would
  // be noticed.
  const Case cases[] = {
      {"PNG", make_png(7, 5), 7, 5},
      {"JPEG", make_jpeg(33, 17), 33, 17},
      {"WebP", make_webp(9, 4), 9, 4},
      {"GIF", test_file("red-1x1.gif"), 1, 1},
      {"BMP", test_file("colours-3x2.bmp"), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed encoder or a missing data file gives empty bytes; stopping here keeps that from
    // looking like a preview failure.
    ASSERT_FALSE(c.bytes.empty());
    const auto preview = images::image_preview(c.bytes);
    ASSERT_TRUE(preview.has_value());
    // png_header takes depth and colour type from fixed offsets, which mean something only in a
    // PNG.
    ASSERT_TRUE(preview->starts_with("\x89PNG\r\n\x1a\n"));
    const auto info = png_header(*preview);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.bit_depth, 8);
    EXPECT_EQ(info.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  }
}

TEST(ImagePreview, PixelsSurviveLosslessSources) {
  // JPEG is absent because its pixels change in encoding. The pattern is opaque, so the round trip
  // can be compared byte for byte.
  const auto png = make_png(6, 3);
  const auto preview = images::image_preview(png);
  ASSERT_TRUE(preview);
  EXPECT_EQ(png_pixels(*preview), rgba_pattern(6, 3));

  // The BMP's top-left pixel is blue and its bottom-right grey.
  const auto bmp = images::image_preview(test_file("colours-3x2.bmp"));
  ASSERT_TRUE(bmp);
  const auto px = png_pixels(*bmp);
  // 3 x 2 pixels of 4 bytes. The last pixel starts at (1 * 3 + 2) * 4 = 20; looking at opposite
  // corners catches flipped rows, and the blue one catches swapped red and blue.
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px.substr(0, 4), std::string("\x00\x00\xff\xff", 4));
  EXPECT_EQ(px.substr(20, 4), std::string("\x80\x80\x80\xff", 4));
}

TEST(ImagePreview, NoPreviewForWhatIsNotADecodableImageWithinTheLimit) {
  const auto png = make_png(4, 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases fail at different depths: some have no known signature, others stop early. The cut
  // PNG keeps the 8-byte signature and the 25-byte IHDR chunk, then 7 bytes of the next chunk.
  const Case cases[] = {
      {"empty", ""},
      {"plain text", "just some words copied from an editor"},
      {"SVG", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"},
      {"PNG signature alone", "\x89PNG\r\n\x1a\n"},
      {"PNG cut after its header", png.substr(0, 40)},
      {"a zero-sized PNG header", png_header_claiming(0, 10)},
      {"JPEG without a frame", std::string("\xff\xd8\xff\xd9", 4)},
      {"TIFF, which no decoder here reads", std::string("II*\0\x08\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad input must give an empty result; an exception would fail the test as well.
    EXPECT_FALSE(images::image_preview(c.bytes).has_value());
  }
}

TEST(ImagePreview, TheSixteenMillionPixelCeiling) {
  // Flat images compress to a few kilobytes, so the limit is what decides.
  EXPECT_TRUE(images::image_preview(make_flat_png(4000, 4000)).has_value());
  EXPECT_FALSE(images::image_preview(make_flat_png(4001, 4000)).has_value());
}

// A 20,000 x 20,000 RGBA buffer is 1.6 GB; with the address space capped
// well below that, reaching the decoder would fail the allocation and abort
// the test instead of answering none.
TEST(ImagePreview, AHugeHeaderIsRefusedBeforeAnyPixelBuffer) {
  // 400,000,000 pixels, 25 times the limit, in a file of well under a kilobyte.
  const auto header = png_header_claiming(20000, 20000);
  // The address-space cap and a possible abort stay in the child, so the other tests are not
  // affected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sanitizer builds reserve their shadow memory up front, so the cap is
    // placed just above what the process already maps.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t mapped_kib = 0;
    while (std::getline(status, line)) {
      // stoull skips the blanks after the label and stops at the unit, so the number is taken in
      // KiB.
      if (line.starts_with("VmSize:")) mapped_kib = std::stoull(line.substr(7));
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // Leaves 256 MiB above the current mapping: ample for the refusal, far too little for 1.6 GB.
    // Only the soft limit is changed.
    limit.rlim_cur = mapped_kib * 1024 + (std::uint64_t(256) << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const bool none = !images::image_preview(header).has_value();
    // _Exit skips exit handlers and the test runner's own reporting, which belong to the parent.
    // Status 0 means no preview, 1 a preview, and 2 that the cap could not be set.
    std::_Exit(none ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False when a signal ended the child, as an abort after a failed allocation would.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IsImageFlavor, ContainsAnImageWordAfterAsciiFolding) {
  struct Case {
    const char* type;
    bool image;
  };
  // The match is on words inside the name, so "PNG" alone counts while "public.jpg" does not: it
  // contains "jpg", not "jpeg".
  const Case cases[] = {
      {"public.png", true},       {"IMAGE/X-BMP", true},  {"public.jpeg", true},    {"public.tiff", true},
      {"image/webp", true},       {"public.html", false}, {"text/plain", false},    {"", false},
      {"com.adobe.pdf", false},   {"PNG", true},          {"public.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(images::is_image_flavor(c.type), c.image);
  }
}

TEST(IsExcalidraw, SceneShapeAndTypeName) {
  // The extra member `x` shows that elements may carry more than the required id and type.
  const std::string scene = R"({"elements":[{"id":"a","type":"rectangle"},{"id":"b","type":"text","x":1}]})";
  const std::string typed = R"({"type":"excalidraw","elements":[{"id":"a","type":"rectangle"}]})";
  struct Case {
    const char* name;
    std::string type;
    std::string bytes;
    bool scene;
  };
  // A drawing type name still needs a valid scene, and text/plain needs the document's own `type`
  // member to name a drawing. In the deep case the 200 nested arrays sit under an unrelated key of
  // an otherwise valid scene, so depth alone refuses it.
  const Case cases[] = {
      {"drawing type name", "excalidraw/clipboard", scene, true},
      {"each accepted type name", "excalidraw", scene, true},
      {"api type name", "excalidraw-api/clipboard", scene, true},
      {"mime type name", "application/vnd.excalidraw.clipboard+json", scene, true},
      {"type names are exact", "Excalidraw", scene, false},
      {"text/plain without a type member", "text/plain", scene, false},
      {"text/plain with a drawing type member", "text/plain", typed, true},
      {"each accepted type member",
       "text/plain", R"({"type":"excalidraw-api/clipboard","elements":[]})", true},
      {"a type member that is not a string", "text/plain", R"({"type":["excalidraw"],"elements":[]})", false},
      {"an empty element list", "excalidraw", R"({"elements":[]})", true},
      {"leading JSON white space", "excalidraw", " \t\r\n" + scene, true},
      {"an element without id", "excalidraw", R"({"elements":[{"type":"rectangle"}]})", false},
      {"an id that is not a string", "excalidraw", R"({"elements":[{"id":1,"type":"rectangle"}]})", false},
      {"an element that is not an object", "excalidraw", R"({"elements":[{"id":"a","type":"b"},3]})", false},
      {"elements not an array", "excalidraw", R"({"elements":{"id":"a","type":"b"}})", false},
      {"no elements", "excalidraw", R"({"type":"excalidraw"})", false},
      {"an empty JSON array", "excalidraw", "[]", false},
      {"a byte-order mark first", "excalidraw", "\xef\xbb\xbf" + scene, false},
      {"text after the document", "excalidraw", scene + " x", false},
      {"a repeated key", "excalidraw", R"({"elements":[],"elements":[]})", false},
      {"nested too deep", "excalidraw",
       R"({"elements":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}", false},
      {"not JSON", "excalidraw", "{elements}", false},
      {"empty", "excalidraw", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(images::excalidraw::is_excalidraw(c.type, c.bytes), c.scene);
  }
}

}  // namespace
