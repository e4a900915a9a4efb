#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "wayland/peers.hpp"

namespace {

namespace lc = tandrill::clipboard_native::linux_clipboard;
namespace si = tandrill::clipboard_native::staged_image;
using namespace tandrill::testing;

std::string paste(const std::vector<std::string>& options) {
  auto [rc, out] = wl_paste(options);
  if (rc != 0) return "wl-paste failed";
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(WaylandWriteText, ServedInEveryOfferedType) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93";
  ASSERT_TRUE(lc::write_text(text).has_value());
  auto offered = lines(paste({"--list-types"}));
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered,
            (std::vector<std::string>{"STRING", "TEXT", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8"}));
  const std::pair<const char*, std::string> cases[] = {
      {"text/plain;charset=utf-8", text},
      {"text/plain", text},
      {"UTF8_STRING", text},
      {"TEXT", text},
      // Latin-1, as STRING is on X11; what Latin-1 cannot hold becomes "?".
      {"STRING", "Gr\xFC\xDF" "e ?"},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(paste({"--no-newline", "--type", type}), expected);
  }
}

TEST(WaylandWriteRgba, ReadsBackAsTheSamePixels) {
  si::RgbaImage image{4, 3, {}};
  for (int i = 0; i < 4 * 3 * 4; ++i) image.pixels.push_back(static_cast<char>(255 - i * 5));
  ASSERT_TRUE(lc::write_rgba(image).has_value());
  EXPECT_EQ(lines(paste({"--list-types"})), std::vector<std::string>{"image/png"});
  const auto decoded = si::decode_limited(paste({"--type", "image/png"}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 4u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(WaylandShareTextWithTerminals, CopiesTheClipboardIntoPrimary) {
  ASSERT_TRUE(lc::write_text("for the terminal").has_value());
  EXPECT_TRUE(lc::share_text_with_terminals());
  EXPECT_EQ(paste({"--primary", "--no-newline"}), "for the terminal");
  // The regular clipboard keeps its text.
  EXPECT_EQ(paste({"--no-newline"}), "for the terminal");
}

TEST(WaylandShareTextWithTerminals, NoTextIsFalseAndTheHandleStays) {
  ASSERT_TRUE(lc::write_text("first").has_value());
  start_source({"--clear"});
  EXPECT_FALSE(lc::share_text_with_terminals());
  EXPECT_TRUE(lc::writer_has_handle());
}

TEST(WaylandWriteText, TakesTheClipboardBackAfterAnotherClient) {
  ASSERT_TRUE(lc::write_text("ours").has_value());
  wl_copy("theirs");
  EXPECT_EQ(paste({"--no-newline"}), "theirs");
  // Our cancelled source is gone; the handle is kept for the next write.
  EXPECT_TRUE(lc::writer_has_handle());
  ASSERT_TRUE(lc::write_text("ours again").has_value());
  EXPECT_EQ(paste({"--no-newline"}), "ours again");
}

TEST(WaylandWriteText, ReaderThatLeavesAtOnceDoesNotStopTheServing) {
  // Far more than a pipe holds, so the writer is still writing when the
  // reader goes.
  const std::string text(4 * 1024 * 1024, 'w');
  ASSERT_TRUE(lc::write_text(text).has_value());
  for (int i = 0; i < 3; ++i) {
    const auto [rc, out] = run({"sh", "-c", "wl-paste --no-newline --type text/plain | head -c 1"});
    EXPECT_EQ(out, "w");
  }
  const auto [rc, out] = run({"sh", "-c", "wl-paste --no-newline --type text/plain >/dev/null; echo $?"});
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(paste({"--no-newline", "--type", "text/plain"}), text);
}

TEST(WaylandWriteText, ManyReadersAtOnceGetTheWholeText) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(lc::write_text(text).has_value());
  std::vector<std::unique_ptr<Child>> readers;
  for (int i = 0; i < 8; ++i)
    readers.push_back(std::make_unique<Child>(std::vector<std::string>{"wl-paste", "--no-newline", "--type", "text/plain"}));
  for (auto& r : readers) EXPECT_EQ(r->finish().second, text);
}

TEST(WaylandWriteText, CompositorLossFailsAndEmptiesTheSlot) {
  ASSERT_TRUE(lc::write_text("before").has_value());
  kill_compositor();
  const auto lost = lc::write_text("after");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().starts_with("Clipboard unavailable: ")) << lost.error();
  EXPECT_FALSE(lc::writer_has_handle());
}

}  // namespace
