#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/source_app.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "x11/support.hpp"

namespace {

namespace cn = tandrill::clipboard_native;
namespace lc = tandrill::clipboard_native::linux_clipboard;
using namespace tandrill::testing;

const std::string kEditorClass = "696e737400456469746f7200";  // "inst\0Editor\0"

TEST(Owner, ClassAndIconOfTheOwnersClientWindow) {
  auto owner = start_owner({"--offer", "UTF8_STRING=text:x", "--client", kEditorClass, "--icons", "32,128,256"});
  ASSERT_TRUE(owner);
  const auto answer = lc::owner();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->class_name, "Editor");
  ASSERT_TRUE(answer->icon_png.has_value());
  const auto icon = cn::staged_image::decode_limited(*answer->icon_png);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  // The 128-pixel icon was chosen: its colour carries its width.
  EXPECT_EQ(icon->pixels.substr(0, 4), std::string("\x00\x80\x00\xff", 4));

  const auto app = cn::source_app::clipboard_owner(cn::EnvView::of({{"DISPLAY", std::getenv("DISPLAY")}}));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->id, "Editor");
  EXPECT_EQ(app->name, "Editor");
  EXPECT_TRUE(app->icon_png.has_value());
}

// The owner's client window is found through the window manager's client
// list, which a loaded window manager may update a moment after the owner
// has taken the selection: ask again for a while before taking no answer.
template <class Lookup>
auto listed_owner(Lookup lookup) {
  auto answer = lookup();
  for (int i = 0; i < 100 && !answer.has_value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answer = lookup();
  }
  return answer;
}

// Each owner's icon is its own, also when an earlier owner of the same class
// had another one and the answer for that one is already known.
TEST(Owner, IconFollowsTheOwnersIconsAcrossOwnersOfOneClass) {
  const struct {
    const char* icons;
    char green;  // the chosen icon's colour carries its width
  } cases[] = {{"32,128,256", '\x80'}, {"64", '\x40'}, {"48", '\x30'}, {"32,128,256", '\x80'}, {"64", '\x40'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icons);
    auto owner = start_owner({"--offer", "UTF8_STRING=text:x", "--client", kEditorClass, "--icons", c.icons});
    ASSERT_TRUE(owner);
    const auto answer = listed_owner([] { return lc::owner(); });
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->icon_png.has_value());
    const auto icon = cn::staged_image::decode_limited(*answer->icon_png);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 64u);
    EXPECT_EQ(icon->pixels.substr(0, 4), std::string({'\x00', c.green, '\x00', '\xff'}));
  }
}

TEST(Owner, NothingCases) {
  {
    auto owner = start_owner({"--offer", "UTF8_STRING=text:x", "--client", kEditorClass});
    ASSERT_TRUE(owner);
    const auto plain = listed_owner([] { return lc::owner(); });
    ASSERT_TRUE(plain.has_value());
    // openbox gives a window without an icon its own, so only the class is
    // certain here.
    EXPECT_EQ(plain->class_name, "Editor");
    EXPECT_FALSE(lc::owner(cn::EnvView::of({{"DISPLAY", std::getenv("DISPLAY")}, {"WAYLAND_DISPLAY", "x"}})));
    EXPECT_TRUE(lc::owner(cn::EnvView::of({{"DISPLAY", std::getenv("DISPLAY")}, {"WAYLAND_DISPLAY", ""}})));
  }
  {
    auto owner = start_owner({"--offer", "UTF8_STRING=text:x", "--client", "656469746f72"});  // "editor"
    ASSERT_TRUE(owner);
    const auto no_nul = lc::owner();
    EXPECT_FALSE(no_nul.has_value()) << "WM_CLASS without a NUL: " << (no_nul ? no_nul->class_name : "");
  }
  {
    auto owner = start_owner({"--offer", "UTF8_STRING=text:x", "--client", "696e73740000"});  // "inst\0\0"
    ASSERT_TRUE(owner);
    const auto empty = listed_owner([] { return lc::owner(); });
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->class_name, "");
  }
  {
    auto xclip = xclip_set("no client window");
    ASSERT_TRUE(xclip);
    EXPECT_FALSE(lc::owner().has_value()) << "no listed window of the owner's client";
  }
}

TEST(Owner, WithoutAWindowManagerThereIsNoClientList) {
  PrivateXvfb bare;
  ASSERT_GE(bare.number(), 0);
  Child owner({test_owner(), "--offer", "UTF8_STRING=text:x", "--client", kEditorClass},
              {"DISPLAY=" + bare.display()});
  ASSERT_TRUE(owner.wait_for_line("ready"));
  EXPECT_FALSE(lc::owner(bare.env()).has_value());
}

}  // namespace
