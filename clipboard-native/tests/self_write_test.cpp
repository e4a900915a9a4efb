#include "tandrill/clipboard_native/self_write.hpp"

#include <gtest/gtest.h>

#include "tandrill/clipboard_native/staged_image.hpp"

namespace {

using namespace tandrill::clipboard_native;
using namespace std::chrono_literals;
using tandrill::clipboard::replay::ResolvedClipboardSnapshot;
using tandrill::clipboard::replay::ResolvedFlavor;
using tandrill::clipboard::replay::ResolvedItem;

TEST(SelfWriteHash, WorkedValues) {
  EXPECT_EQ(self_write::text_hash("abc"), 0x58ef5cf1178fd5b0ULL);
  EXPECT_EQ(self_write::text_hash("a\r\nb"), 0x622bb85ec52a33afULL);
  EXPECT_EQ(self_write::text_hash("a\nb"), 0x622bb85ec52a33afULL);
  EXPECT_EQ(self_write::text_hash(""), 0x87214fb52f310fefULL);
  EXPECT_EQ(self_write::image_hash(1, 1, std::string("\xff\x00\x00\xff", 4)), 0x1a38230b92320a92ULL);
}

TEST(SelfWriteHash, LoneCarriageReturnsStayDistinct) {
  EXPECT_NE(self_write::text_hash("a\rb"), self_write::text_hash("a\nb"));
  EXPECT_NE(self_write::text_hash("a\r"), self_write::text_hash("a"));
  EXPECT_NE(self_write::text_hash("a\r\r\nb"), self_write::text_hash("a\r\nb"));
  EXPECT_EQ(self_write::text_hash("a\r\n\r\nb"), self_write::text_hash("a\n\nb"));
  // Code points, not UTF-8 bytes: é is one 4-byte unit.
  EXPECT_NE(self_write::text_hash("\xc3\xa9"), self_write::text_hash("\xc3\x83\xc2\xa9"));
}

TEST(SelfWriteHash, SwappedSidesDiffer) {
  const std::string px(2 * 3 * 4, '\x7f');
  EXPECT_NE(self_write::image_hash(2, 3, px), self_write::image_hash(3, 2, px));
}

TEST(SelfWrites, LiveForTwoSecondsInclusiveAndMatchesRepeatedly) {
  const auto t0 = self_write::Clock::time_point{} + 100s;
  struct Case {
    std::chrono::nanoseconds after;
    bool live;
  };
  for (const auto& c : {Case{1999ms, true}, Case{2000ms, true}, Case{2001ms, false}, Case{-5s, true}}) {
    self_write::SelfWrites writes;
    writes.remember(7, t0);
    EXPECT_EQ(writes.contains(7, t0 + c.after), c.live) << c.after.count();
    EXPECT_EQ(writes.contains(7, t0 + c.after), c.live) << "second call " << c.after.count();
    EXPECT_FALSE(writes.contains(8, t0 + c.after));
  }
}

TEST(SelfWrites, RememberDropsExpiredEntries) {
  const auto t0 = self_write::Clock::time_point{} + 100s;
  self_write::SelfWrites writes;
  writes.remember(1, t0);
  writes.remember(2, t0 + 1s);
  writes.remember(3, t0 + 2500ms);
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_TRUE(writes.contains(2, t0 + 2500ms));
  EXPECT_FALSE(writes.contains(1, t0 + 2500ms));
}

ResolvedClipboardSnapshot one_flavor(std::string type, std::string bytes) {
  ResolvedClipboardSnapshot s;
  s.items.push_back(ResolvedItem{{ResolvedFlavor{std::move(type), std::move(bytes)}}});
  return s;
}

TEST(SnapshotFingerprint, FirstFlavorDecides) {
  EXPECT_EQ(*self_write::snapshot_fingerprint(one_flavor("text/html", "<b>x</b>")),
            self_write::text_hash("<b>x</b>"));
  EXPECT_EQ(*self_write::snapshot_fingerprint(one_flavor("public.utf8-plain-text", "x")), self_write::text_hash("x"));
  EXPECT_EQ(*self_write::snapshot_fingerprint(one_flavor("image/jpeg", "\xff\xd8\xff")), std::nullopt);
  EXPECT_EQ(*self_write::snapshot_fingerprint(one_flavor("Image/PNG", "x")), std::nullopt);
  EXPECT_EQ(*self_write::snapshot_fingerprint(ResolvedClipboardSnapshot{}), std::nullopt);
  ResolvedClipboardSnapshot empty_item;
  empty_item.items.emplace_back();
  EXPECT_EQ(*self_write::snapshot_fingerprint(empty_item), std::nullopt);

  const auto bad_text = self_write::snapshot_fingerprint(one_flavor("text/plain", "ab\xff"));
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_EQ(bad_text.error(), "invalid utf-8 sequence from index 2");
}

TEST(SnapshotFingerprint, PngIsHashedAsItsPixels) {
  const std::string px("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
  const auto png = staged_image::encode_png(2, 1, px);
  ASSERT_TRUE(png.has_value());
  for (const char* type : {"image/png", "public.png"}) {
    EXPECT_EQ(*self_write::snapshot_fingerprint(one_flavor(type, *png)), self_write::image_hash(2, 1, px)) << type;
  }
  const auto corrupt = self_write::snapshot_fingerprint(one_flavor("image/png", png->substr(0, 40)));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error(), staged_image::decode_limited(png->substr(0, 40)).error());
  EXPECT_TRUE(corrupt.error().starts_with("Failed to decode image: ")) << corrupt.error();
}

}  // namespace
