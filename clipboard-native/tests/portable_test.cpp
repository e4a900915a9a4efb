/*
 * Checks how a clipboard snapshot is reduced to one text or one PNG, how unfit images are refused,
 * and how an owner icon is picked and converted. write_snapshot and write_image_rgba must refuse
 * bad input before the clipboard is touched. The icon tests follow a flat list of numbers through
 * split_icons and choose_icon to the PNG that icon_png makes.
 */
#include "tandrill/clipboard_native/portable.hpp"

#include <gtest/gtest.h>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/copy_detection/image_limits.hpp"

namespace {

namespace cn = tandrill::clipboard_native;
using tandrill::clipboard::replay::ResolvedClipboardSnapshot;
using tandrill::clipboard::replay::ResolvedFlavor;
using tandrill::clipboard::replay::ResolvedItem;

ResolvedClipboardSnapshot item(std::vector<ResolvedFlavor> flavors) {
  ResolvedClipboardSnapshot s;
  s.items.push_back(ResolvedItem{std::move(flavors)});
  return s;
}

TEST(SelectWrite, Table) {
  const std::string multiple = "Multiple clipboard items cannot be replayed on this platform; copy as text instead";
  const std::string unsupported = "Original clipboard formats are unsupported on this platform; copy as text instead";
  ResolvedClipboardSnapshot two = item({{"text/plain", "a"}});
  two.items.push_back(ResolvedItem{{{"text/plain", "b"}}});
  // A case fills exactly one of text, png and error. The loop tests error first, then text, and
  // takes what is left as a PNG case.
  struct Case {
    const char* name;
    ResolvedClipboardSnapshot snapshot;
    std::string text, png, error;
  };
  // Text beats PNG wherever it stands, and within a kind the first flavor wins. An empty snapshot
  // gets the same error as one with two items. Text that is not UTF-8 fails the write; the PNG
  // beside it is not used instead.
  const Case cases[] = {
      {"text wins whatever the order", item({{"text/html", "<b>"}, {"public.png", "P"}, {"text/plain", "t"}}), "t", "", ""},
      {"platform text type", item({{"public.utf8-plain-text", "u"}, {"text/plain", "t"}}), "u", "", ""},
      {"first png", item({{"image/jpeg", "J"}, {"image/png", "P1"}, {"public.png", "P2"}}), "", "P1", ""},
      {"types compare exactly", item({{"Text/Plain", "t"}, {"image/PNG", "P"}}), "", "", unsupported},
      {"html only", item({{"text/html", "<b>"}}), "", "", unsupported},
      {"no flavors", item({}), "", "", unsupported},
      {"two items", two, "", "", multiple},
      {"no items", ResolvedClipboardSnapshot{}, "", "", multiple},
      {"text not utf-8", item({{"text/plain", "\xff"}, {"image/png", "P"}}), "", "", "Clipboard text is not UTF-8"},
  };
  for (const auto& c : cases) {
    const auto got = cn::portable::select_write(c.snapshot);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else if (!c.text.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(std::get<cn::portable::TextChoice>(*got).text, c.text) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(std::get<cn::portable::PngChoice>(*got).bytes, c.png) << c.name;
    }
  }
}

// What is refused before the clipboard is touched.
TEST(NativeClipboardWrite, RefusalsBeforeWriting) {
  const std::string limit = tandrill::copy_detection::image_limits::ImageLimitError{}.to_string();
  const std::string sig = "\x89PNG\r\n\x1a\n";
  // Builds the start of a PNG: signature, an IHDR chunk of length 13, then width and height with
  // the high byte first. The dimensions can be read, but no image data follows. Lengths are passed
  // explicitly because the pieces contain NULs.
  const auto ihdr = [&](std::uint32_t w, std::uint32_t h) {
    std::string s = sig + std::string("\0\0\0\x0dIHDR", 8);
    for (const std::uint32_t v : {w, h}) {
      for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
    }
    return s + std::string("\x08\x06\0\0\0\0\0\0\0", 9);
  };
  std::string exactly_limit = ihdr(1, 1);
  exactly_limit.resize(8'388'608, '\0');
  std::string over = exactly_limit + "x";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    bool prefix = false;
  };
  // 4001 x 4000 has the same undecodable body as the corrupt case yet gets the limit error, so
  // dimensions are judged from the header before decoding.
  const Case cases[] = {
      {"one byte over 8 MiB", over, "Clipboard image exceeds 8 MiB"},
      // Passes the size check and fails later, in decoding.
      {"exactly 8 MiB", exactly_limit, "Invalid PNG image: ", true},
      {"jpeg bytes", std::string("\xff\xd8\xff\xe0", 4) + std::string(20, '\0'), "Clipboard image is not PNG"},
      {"nothing", "", "Clipboard image is not PNG"},
      {"truncated header", sig + "\0\0", "Invalid PNG image: PNG header is truncated"},
      {"4001 x 4000", ihdr(4001, 4000), limit},
      {"0 x 10", ihdr(0, 10), limit},
      {"corrupt body", ihdr(2, 2), "Invalid PNG image: ", true},
  };
  for (const auto& c : cases) {
    const auto got = cn::write_snapshot(item({{"public.png", c.bytes}}));
    ASSERT_FALSE(got.has_value()) << c.name;
    if (c.prefix) {
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  // Asked after all the refusals, so it fails if any one of them opened the writer's handle.
  EXPECT_FALSE(cn::linux_clipboard::writer_has_handle());
}

TEST(WriteImageRgba, RefusalsTable) {
  const std::string limit = tandrill::copy_detection::image_limits::ImageLimitError{}.to_string();
  const std::string bad = "Invalid RGBA clipboard image dimensions";
  struct Case {
    std::uint64_t w, h;
    std::size_t len;
    std::string error;
  };
  // 2 x 2 needs 2 * 2 * 4 = 16 bytes, so 15 and 17 both fail. The limit is judged before the
  // length, as 4001 x 4000 with 4 bytes shows. A side of 2^32 does not fit in 32 bits and is
  // refused as bad dimensions.
  const Case cases[] = {
      {1ULL << 32, 1, 4, bad}, {1, 1ULL << 32, 4, bad}, {0, 10, 0, limit},
      {4001, 4000, 4, limit},  {2, 2, 15, bad},         {2, 2, 17, bad},
  };
  for (const auto& c : cases) {
    const auto got = cn::write_image_rgba(c.w, c.h, std::string(c.len, '\0'));
    ASSERT_FALSE(got.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(got.error(), c.error) << c.w << "x" << c.h;
  }
}

TEST(OwnerIcon, ChoiceTable) {
  // Lays the icons end to end as width, height, then pixels. The height is 1, so w pixels follow.
  const auto icons_of = [](std::vector<std::uint32_t> widths) {
    std::vector<std::uint32_t> values;
    for (const auto w : widths) {
      values.push_back(w);
      values.push_back(1);
      values.insert(values.end(), w, 0xFF000000u | w);
    }
    return values;
  };
  struct Case {
    std::vector<std::uint32_t> widths;
    std::optional<std::size_t> chosen;
  };
  // The narrowest icon of at least 64 wins, the first among equals: 128 out of 32, 128, 256. If
  // all are smaller, the widest wins, the last among equals, so 48, 16, 48 gives index 2.
  const Case cases[] = {
      {{32, 128, 256}, 1}, {{16, 48}, 1}, {{128, 64, 64, 256}, 1},
      {{48, 16, 48}, 2},   {{}, std::nullopt}, {{64}, 0},
  };
  for (const auto& c : cases) {
    const auto values = icons_of(c.widths);
    const auto icons = cn::linux_clipboard::split_icons(values);
    ASSERT_EQ(icons.size(), c.widths.size());
    EXPECT_EQ(cn::linux_clipboard::choose_icon(icons), c.chosen);
  }
}

TEST(OwnerIcon, SplitStopsAtABrokenIcon) {
  // Splitting ends at the second icon, whose width is 0, and does not reach the valid 1 x 1 icon
  // behind it. The next list asks for 3 x 3 = 9 pixels with one left.
  std::vector<std::uint32_t> values{2, 1, 0xFFFF0000u, 0xFF00FF00u, 0, 5, 1, 1, 0};
  EXPECT_EQ(cn::linux_clipboard::split_icons(values).size(), 1u);
  values = {2, 1, 0xFFFF0000u, 0xFF00FF00u, 3, 3, 1};
  EXPECT_EQ(cn::linux_clipboard::split_icons(values).size(), 1u);
  values = {2};
  EXPECT_TRUE(cn::linux_clipboard::split_icons(values).empty());
  // Nothing usable gives no icon at all.
  for (const std::vector<std::uint32_t>& unusable :
       {std::vector<std::uint32_t>{}, {0, 0}, {4, 4, 1, 2, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1}}) {
    // In the last list 0xFFFFFFFF squared would wrap to 1 in 32 bits, just the number of pixels
    // present, so the size check must not overflow.
    EXPECT_FALSE(cn::linux_clipboard::icon_png(unusable).has_value()) << unusable.size();
  }
}

TEST(OwnerIcon, PixelsBecomeA64PixelPng) {
  // From the top byte down a value is alpha, red, green, blue. 0x80FF0000 comes out as ff 00 00
  // 80: alpha moves last and red is not scaled by it.
  std::vector<std::uint32_t> values{2, 2, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u};
  const auto png = cn::linux_clipboard::icon_png(values);
  ASSERT_TRUE(png.has_value());
  const auto image = cn::staged_image::decode_limited(*png);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 64u);
  EXPECT_EQ(image->pixels.substr(0, 4), std::string("\xff\x00\x00\x80", 4));
}

}  // namespace
