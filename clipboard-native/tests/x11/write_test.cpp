/*
 * Tests clipboard writing on X11 from the outside: the library writes, and a separate xclip
 * process or a read through the library fetches the value again. Text, images, large values, the
 * copy into PRIMARY and simulated key presses are covered. The writer keeps a handle between
 * calls, so tests also check what becomes of it when another client takes the clipboard or the
 * server goes away.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/portable.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "x11/support.hpp"

namespace {

namespace cn = tandrill::clipboard_native;
namespace lc = tandrill::clipboard_native::linux_clipboard;
namespace si = tandrill::clipboard_native::staged_image;
using namespace tandrill::testing;
using tandrill::clipboard::replay::ResolvedClipboardSnapshot;
using tandrill::clipboard::replay::ResolvedItem;

// The length is given because the pixels contain zero bytes, which would end a plain literal
// early. The alphas 255, 128, 1 and 0 would show a loss of colour if pixels were multiplied by
// alpha on the way.
std::string rgba_2x2() {
  return std::string("\xff\x00\x00\xff" "\x00\xff\x00\x80" "\x00\x00\xff\x01" "\x10\x20\x30\x00", 16);
}

TEST(WriteText, ServedInEveryTextTarget) {
  ASSERT_TRUE(lc::write_text("h\xc3\xa9llo").has_value());
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"}) {
    EXPECT_EQ(xclip_get(target), std::pair(0, std::string("h\xc3\xa9llo"))) << target;
  }
  // STRING is Latin-1, so the two UTF-8 bytes c3 a9 come back as the single byte e9.
  EXPECT_EQ(xclip_get("STRING"), std::pair(0, std::string("h\xe9llo")));
  const auto [rc, targets] = xclip_get("TARGETS");
  ASSERT_EQ(rc, 0);
  for (const char* target : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT",
                             "STRING"}) {
    // The newline keeps "text/plain" from being found inside the line "text/plain;charset=utf-8".
    EXPECT_NE(targets.find(std::string(target) + "\n"), std::string::npos) << target << " in " << targets;
  }
  ASSERT_TRUE(lc::write_text("\xe2\x82\xac").has_value());
  EXPECT_EQ(xclip_get("STRING"), std::pair(0, std::string("?"))) << "outside Latin-1";
}

TEST(WriteRgba, ReadsBackAsTheSamePixels) {
  ASSERT_TRUE(lc::write_rgba(si::RgbaImage{2, 2, rgba_2x2()}).has_value());
  const auto [rc, png] = xclip_get("image/png");
  ASSERT_EQ(rc, 0);
  const auto image = si::decode_limited(png);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->pixels, rgba_2x2());
  const auto [trc, targets] = xclip_get("TARGETS");
  // The exact list also shows that no text target is offered with an image.
  EXPECT_EQ(targets, "TARGETS\nTIMESTAMP\nimage/png\n");
}

TEST(WriteText, LargeValueIsServedIncrementallyIntact) {
  std::string big(6 * 1024 * 1024, 'v');
  // A different letter at every 1000th byte makes a lost or swapped part visible, which a plain
  // run of v would hide.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  ASSERT_TRUE(lc::write_text(big).has_value());
  const auto [rc, out] = xclip_get("UTF8_STRING");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.size(), big.size());
  // Compared as a bool, so a failure does not print megabytes of text.
  EXPECT_TRUE(out == big);
  // The limit equals the size, so a value of exactly the limit must still be accepted.
  const auto read = lc::read_format("UTF8_STRING", big.size());
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_TRUE(**read == big);
}

TEST(WriteText, TakesTheClipboardBackFromAnotherClient) {
  ASSERT_TRUE(lc::write_text("first").has_value());
  auto other = xclip_set("theirs");
  ASSERT_TRUE(other);
  ASSERT_TRUE(lc::write_text("mine").has_value());
  EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("mine")));
}

TEST(WriteText, ServerLossFailsAndTheNextWriteReconnects) {
  // A fixed number far above those that -displayfd hands out, so that no
  // other test's server takes it while this one is down.
  const int number = 2000 + ::getpid() % 3000;
  auto server = std::make_unique<PrivateXvfb>(number);
  const auto env = server->env();
  const auto before = lc::write_text("before", env);
  ASSERT_TRUE(before.has_value()) << before.error();
  // Stops the server while the writer still holds its connection to it, so the next write meets a
  // dead one.
  server.reset();
  const auto failed = lc::write_text("during", env);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Clipboard unavailable: ")) << failed.error();
  // The failed write must let go of its handle, since a kept one would spoil the next write too.
  EXPECT_FALSE(lc::writer_has_handle());
  // The same number again, so that `env` still names the right display.
  server = std::make_unique<PrivateXvfb>(number);
  const auto after = lc::write_text("after", env);
  ASSERT_TRUE(after.has_value()) << after.error();
  const auto [rc, out] = run({"xclip", "-display", server->display(), "-o", "-selection", "clipboard"});
  EXPECT_EQ(out, "after");
}

TEST(ShareTextWithTerminals, CopiesTheClipboardIntoPrimary) {
  ASSERT_TRUE(lc::write_text("share me").has_value());
  EXPECT_TRUE(lc::share_text_with_terminals());
  EXPECT_EQ(xclip_get("UTF8_STRING", "primary"), std::pair(0, std::string("share me")));

  auto image_only = start_owner({"--offer", "image/png=text:x"});
  ASSERT_TRUE(image_only);
  EXPECT_FALSE(lc::share_text_with_terminals());
  // Finding no text to share is no connection failure, so the handle has to survive it.
  EXPECT_TRUE(lc::writer_has_handle());
}

ResolvedClipboardSnapshot one_item(std::vector<tandrill::clipboard::replay::ResolvedFlavor> flavors) {
  ResolvedClipboardSnapshot s;
  s.items.push_back(ResolvedItem{std::move(flavors)});
  return s;
}

TEST(NativeClipboardWrite, WritesTheChosenFlavor) {
  // Plain text is chosen although it comes last, after HTML and an image.
  ASSERT_TRUE(cn::write_snapshot(one_item({{"text/html", "<b>x</b>"}, {"public.png", "P"}, {"text/plain", "plain"}}))
                  .has_value());
  EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("plain")));

  const auto png = si::encode_png(2, 2, rgba_2x2());
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(cn::write_snapshot(one_item({{"image/png", *png}})).has_value());
  const auto [rc, served] = xclip_get("image/png");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(si::decode_limited(served)->pixels, rgba_2x2());
}

TEST(WriteImageRgba, LargestImageIsWritten) {
  // 64,000,000 bytes. The size_t comes first so that the product is not computed as int. A single
  // repeated byte compresses well, which lets the PNG fit the 8 MiB limit of the read below.
  const std::string px(std::size_t(4000) * 4000 * 4, '\x40');
  ASSERT_TRUE(cn::write_image_rgba(4000, 4000, px).has_value());
  const auto read = lc::read_format("image/png", 8 * 1024 * 1024);
  ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "nothing" : read.error());
  const auto image = si::decode_limited(**read);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 4000u);
  EXPECT_TRUE(image->pixels == px);
}

TEST(PressX11, KeyCodesReachTheFocusedWindow) {
  TempSentFile keys;
  auto window = start_owner({"--keys", keys.path});
  ASSERT_TRUE(window);
  // Reads the whole file again every 10 ms, for about 5 seconds at most, and returns what is there
  // even if lines are missing, so the comparison shows what did arrive.
  const auto wait_for_lines = [&](std::size_t n) {
    std::string content;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(keys.path);
      content.assign(std::istreambuf_iterator<char>(in), {});
      if (std::count(content.begin(), content.end(), '\n') >= static_cast<long>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return content;
  };
  ASSERT_TRUE(lc::press_x11(29, 47).has_value());
  // X key codes are the given codes plus 8: 29 becomes 37 and 47 becomes 55. The first key is held
  // around the second, so it goes down first and up last.
  EXPECT_EQ(wait_for_lines(4), "37d\n55d\n55u\n37u\n");
  ASSERT_TRUE(lc::press_x11(42, 110).has_value());
  // The file keeps growing, so the four lines of the first press are expected again before the new
  // ones.
  EXPECT_EQ(wait_for_lines(8), "37d\n55d\n55u\n37u\n50d\n118d\n118u\n50u\n");
}

TEST(PressX11, NoDisplayFails) {
  // One session has no DISPLAY, the other names a display that is not expected to be served; both
  // must give the same kind of error.
  for (const auto& env : {cn::EnvView::of({}), cn::EnvView::of({{"DISPLAY", ":4999"}})}) {
    const auto r = lc::press_x11(29, 47, env);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Paste failed: ")) << r.error();
  }
}

}  // namespace
