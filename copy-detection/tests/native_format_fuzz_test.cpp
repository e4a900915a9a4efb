// Hostile bytes through every entry point that reads clipboard data. Run
// under the sanitizers, a crash, a leak or undefined behaviour fails here.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tandrill/base/base64.hpp"
#include "tandrill/copy_detection/services/images.hpp"
#include "tandrill/copy_detection/services/native_format/registry.hpp"

namespace {

namespace nf = tandrill::copy_detection::services::native_format;
namespace images = tandrill::copy_detection::services::images;
using namespace tandrill::copy_detection::testing;

// Each round offers the same bytes under all nine names, so a reader that chooses its input by
// type name still gets fed. The list mixes text, image, HTML and office names, and one of them is
// drawn at random for the calls that take a single type.
const std::vector<std::string> kTypes = {
    "public.utf8-plain-text", "public.utf16-plain-text", "public.html", "public.png", "public.jpeg",
    "excalidraw/clipboard",   "text/plain",              "public.rtf",  "com.microsoft.excel.xls"};

// Seeds that look like the formats, so that mutations reach past the
// signature checks into headers, decoders and the JSON parser.
std::vector<std::string> seeds() {
  // The bare PNG is reused inside the scene and the HTML seed, so edits can land in the base64
  // text as well as in image bytes.
  const auto png = make_png(3, 2);
  return {
      png,
      make_jpeg(8, 8),
      make_webp(3, 3),
      test_file("red-1x1.gif"),
      test_file("colours-3x2.bmp"),
      R"({"type":"excalidraw","elements":[{"id":"a","type":"image","fileId":"f"}],"files":{"f":{"dataURL":"data:image/png;base64,)" +
          tandrill::base::base64::encode(png) + R"("}}})",
      "<img src=\"data:image/png;base64," + tandrill::base::base64::encode(png) + "\">",
      std::string("h\0i\0\x00\xd8", 6),
  };
}

// Applies one to eight edits, each an overwrite, a cut, an insertion or a removal. The empty
// checks matter because a remainder by a size of zero is undefined.
std::string mutate(std::string bytes, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  const int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 4) {
      case 0:
        if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(byte(rng));
        break;
      case 1:
        // The new length lies between 0 and size - 1, so a cut shortens the string and may empty
        // it. After that only an insertion changes anything.
        if (!bytes.empty()) bytes.resize(rng() % bytes.size());
        break;
      case 2: bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.empty() ? 0 : rng() % bytes.size()), char(byte(rng))); break;
      default:
        if (!bytes.empty()) bytes.erase(bytes.begin() + std::ptrdiff_t(rng() % bytes.size()));
    }
  }
  return bytes;
}

// Lengths run from 0 to 511, so the empty input is among those tried.
std::string random_bytes(std::mt19937& rng) {
  std::string out(rng() % 512, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(Fuzz, RandomAndMutatedBytesThroughEveryReader) {
  // The seed is fixed, so a failure comes back on the next run. The generator runs on from round
  // to round, so a failing round is reproduced by starting at round 0.
  std::mt19937 rng(0x7a4d11);
  const auto handlers = nf::registry::builtin_handlers();
  const auto base = seeds();
  TempDir dir;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    // Rounds 0, 3, 6 and so on use pure noise, 200 of the 600; the other 400 mutate a seed.
    const std::string bytes = round % 3 == 0 ? random_bytes(rng) : mutate(base[rng() % base.size()], rng);
    const std::string& type = kTypes[rng() % kTypes.size()];

    (void)images::image_preview(bytes);
    (void)images::excalidraw::is_excalidraw(type, bytes);
    (void)images::is_image_flavor(bytes);

    nf::contract::CaptureContext context;
    context.asset_folder = dir.path;
    for (const auto& t : kTypes) context.formats.push_back({t, bytes, false});
    // One of the types appears a second time, without data and excluded, so handlers also meet a
    // missing value under a name they have already seen with bytes.
    context.formats.push_back({type, std::nullopt, true});
    std::vector<std::string> types;
    for (const auto& f : context.formats) types.push_back(f.type);
    // All handlers share one context, so assets saved by one count towards the totals the next one
    // sees. The capture runs whatever matches answers, since it has to withstand any input.
    for (const auto& h : handlers) {
      (void)h->matches(types, context.formats);
      h->capture(context);
    }
    // Whatever was saved is accounted for.
    std::uint64_t total = 0;
    // The running total must equal the sum over the recorded assets, and each asset needs its own
    // entry in the file map. A save that updates only one of these fails here.
    for (const auto& a : context.assets) total += a.byte_length;
    EXPECT_EQ(total, context.asset_bytes);
    EXPECT_EQ(context.asset_files.size(), context.assets.size());
  }
}

}  // namespace
