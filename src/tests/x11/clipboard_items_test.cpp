// Writing copies back to the real X11 clipboard, read back with xclip; with
// the monitor running, none of these writes comes back as a new copy.

#include <fstream>

#include "autopaste/autopaste.hpp"
#include "commands/clipboard_items.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "desktop/monitor_fixture.hpp"

namespace tandrill::monitor_testing {
namespace {

using tandrill::testing::Child;
using tandrill::testing::start_owner;
using tandrill::testing::TempSentFile;
using tandrill::testing::xclip_get;
using tandrill::testing::xclip_set;
namespace model = clipboard::model;
namespace si = cn::staged_image;

std::string rgba_2x2() {
  return std::string("\xff\x00\x00\xff" "\x00\xff\x00\x80" "\x00\x00\xff\x01" "\x10\x20\x30\x00", 16);
}
std::string png_2x2() { return *si::encode_png(2, 2, rgba_2x2()); }

model::ClipboardContent content_of(const std::string& text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v) << text;
  auto c = model::read_clipboard_content(base::json::Node(*v));
  EXPECT_TRUE(c) << text;
  return c ? *c : model::ClipboardContent{};
}

std::string macos_json() {
  return R"({"text":"from the mac","richContent":{"version":1,"platform":"macos","items":[{"formats":[)"
         R"({"type":"public.html","status":"captured","assetId":"html"},)"
         R"({"type":"public.utf8-plain-text","status":"captured","assetId":"txt"}],"images":[]}],)"
         R"("assets":[{"id":"html","kind":"native","contentType":"application/octet-stream","byteLength":19},)"
         R"({"id":"txt","kind":"native","contentType":"application/octet-stream","byteLength":12}],)"
         R"("textEdited":false},"localAssets":{"html":"copies/c1/html","txt":"copies/c1/txt"}})";
}

std::string portable_json(std::size_t png_length) {
  const std::string n = std::to_string(png_length);
  return R"({"richContent":{"version":1,"platform":"portable","items":[{"formats":[)"
         R"({"type":"public.png","status":"captured","assetId":"png"}],"images":["prev"]}],)"
         R"("assets":[{"id":"png","kind":"native","contentType":"application/octet-stream","byteLength":)" +
         n + R"(},{"id":"prev","kind":"preview","contentType":"image/png","byteLength":)" + n +
         R"(}],"textEdited":false},"localAssets":{"png":"copies/c1/png","prev":"copies/c1/prev"}})";
}

class ClipboardWriteBack : public MonitorFixture {
 protected:
  fs::path root;
  std::vector<std::string> hides;

  void SetUp() override {
    MonitorFixture::SetUp();
    root = home.path / "clipboard";
    fs::create_directories(root / "copies" / "c1");
    put("img", png_2x2());
    put("png", png_2x2());
    put("prev", png_2x2());
    put("html", "<b>from the mac</b>");
    put("txt", "from the mac");
  }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root / "copies" / "c1" / name, std::ios::binary) << bytes;
  }

  commands::ClipboardBindings bindings() {
    auto b = commands::program_clipboard_bindings();
    b.clipboard_root = [this](shell::App&) { return std::expected<fs::path, std::string>(root); };
    b.hide_window = [this](shell::App&) -> std::expected<void, std::string> {
      hides.push_back("main");
      return {};
    };
    return b;
  }

  std::string recopy(const std::string& content, model::ReplayMode mode) {
    auto r = commands::write_clipboard_item(content_of(content), mode, *app, bindings());
    return r ? model::write_json(*r) : "error " + r.error();
  }

  std::vector<std::string> targets() {
    const auto [rc, out] = xclip_get("TARGETS");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string pixels_on_clipboard() {
    const auto [rc, png] = xclip_get("image/png");
    if (rc != 0) return "no image/png";
    auto image = si::decode_limited(png);
    return image ? image->pixels : "undecodable: " + image.error();
  }
};

const std::string kPlain = R"({"fidelity":"plain","missingTypes":[]})";
const char* kOriginal = R"({"fidelity":"original_formats","missingTypes":[]})";

TEST_F(ClipboardWriteBack, TextInEveryTarget) {
  EXPECT_EQ(recopy(R"({"text":"h\u00e9llo"})", model::ReplayMode::Original), kPlain);
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    EXPECT_EQ(xclip_get(target), std::pair(0, std::string("h\xc3\xa9llo"))) << target;
  }
  EXPECT_EQ(xclip_get("STRING"), std::pair(0, std::string("h\xe9llo")));
  const auto offered = targets();
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), target), offered.end()) << target;
  }
}

TEST_F(ClipboardWriteBack, ImagesAndRecords) {
  struct Case {
    const char* what;
    std::string content;
    model::ReplayMode mode;
    std::string reply;
    std::optional<std::string> text;    // UTF8_STRING afterwards
    std::optional<std::string> pixels;  // image/png afterwards
  };
  const Case cases[] = {
      {"a local image handle", R"({"image":"item:c1/img"})", model::ReplayMode::Original,
       kPlain, {}, rgba_2x2()},
      {"text and image in mode original: only the image", R"({"text":"words","image":"item:c1/img"})",
       model::ReplayMode::Original, kPlain, {}, rgba_2x2()},
      {"text and image in mode text: only the text", R"({"text":"words","image":"item:c1/img"})",
       model::ReplayMode::Text, kPlain, "words", {}},
      {"the macos record writes its text", macos_json(), model::ReplayMode::Original, kOriginal, "from the mac", {}},
      {"the portable record writes its PNG", portable_json(png_2x2().size()), model::ReplayMode::Original, kOriginal,
       {}, rgba_2x2()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recopy(c.content, c.mode), c.reply) << c.what;
    const auto offered = targets();
    const bool has_text = std::find(offered.begin(), offered.end(), "UTF8_STRING") != offered.end();
    const bool has_image = std::find(offered.begin(), offered.end(), "image/png") != offered.end();
    EXPECT_EQ(has_text, c.text.has_value()) << c.what;
    EXPECT_EQ(has_image, c.pixels.has_value()) << c.what;
    if (c.text) {
      EXPECT_EQ(xclip_get("UTF8_STRING").second, *c.text) << c.what;
    }
    if (c.pixels) {
      EXPECT_TRUE(pixels_on_clipboard() == *c.pixels) << c.what;
    }
  }
}

TEST_F(ClipboardWriteBack, AFailedPlanLeavesTheClipboardAlone) {
  auto owner = xclip_set("theirs");
  ASSERT_TRUE(owner);
  for (const char* content : {R"({"image":"asset:x"})", R"({"image":"https://bucket/x.png"})", R"({"image":"item:c1/none"})"}) {
    EXPECT_TRUE(recopy(content, model::ReplayMode::Original).starts_with("error ")) << content;
    EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("theirs"))) << content;
  }
}

TEST_F(ClipboardWriteBack, NoneOfTheWritesComesBackAsACopy) {
  start();
  const std::pair<std::string, model::ReplayMode> writes[] = {
      {R"({"text":"plain words"})", model::ReplayMode::Original},
      {R"({"image":"item:c1/img"})", model::ReplayMode::Original},
      {macos_json(), model::ReplayMode::Original},
      {R"({"text":"text mode","image":"item:c1/img"})", model::ReplayMode::Text},
      {portable_json(png_2x2().size()), model::ReplayMode::Original},
      {macos_json(), model::ReplayMode::Text},
  };
  for (const auto& [content, mode] : writes) {
    // One burst per write, so that no write hides in another's burst.
    const int before = burst_count();
    ASSERT_FALSE(recopy(content, mode).starts_with("error ")) << content;
    ASSERT_TRUE(wait_bursts(before + 1)) << content;
  }
  // An outside copy after them all is the only copy.
  const int before = burst_count();
  auto owner = xclip_set("from outside");
  ASSERT_TRUE(owner);
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(wait_bursts(before + 1));
  EXPECT_EQ(taken(), (std::vector<Event>{{"copyCreated", text_record("\"from outside\"")}}));
}

TEST_F(ClipboardWriteBack, SelectPastesWithShiftInsertAfterSharingTheText) {
  TempSentFile keys;
  auto window = start_owner({"--keys", keys.path});
  ASSERT_TRUE(window);
  auto r = commands::select_clipboard_item(content_of(R"({"text":"pasted text"})"), model::ReplayMode::Original,
                                           *app, bindings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(hides, std::vector<std::string>{"main"});
  // The keys arrive after the share: the primary selection already holds
  // the text when the select returns.
  EXPECT_EQ(xclip_get("UTF8_STRING", "primary"), std::pair(0, std::string("pasted text")));
  EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("pasted text")));
  std::string pressed;
  for (int i = 0; i < 500 && std::count(pressed.begin(), pressed.end(), '\n') < 4; ++i) {
    std::ifstream in(keys.path);
    pressed.assign(std::istreambuf_iterator<char>(in), {});
    if (std::count(pressed.begin(), pressed.end(), '\n') < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pressed, "50d\n118d\n118u\n50u\n");
}

// The wait that lets the focus go back is taken once the primary selection
// already holds the text, never before.
TEST_F(ClipboardWriteBack, ThePasteWaitsOnlyAfterSharingTheText) {
  auto owner = xclip_set("shared first");
  ASSERT_TRUE(owner);
  std::vector<std::pair<std::int64_t, std::pair<int, std::string>>> waits;
  autopaste::Options options;
  options.sleep = [&](std::chrono::milliseconds d) {
    waits.emplace_back(d.count(), xclip_get("UTF8_STRING", "primary"));
  };
  auto r = autopaste::paste_from_clipboard(cn::EnvView::process(), options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(waits, (std::vector<std::pair<std::int64_t, std::pair<int, std::string>>>{
                       {200, {0, "shared first"}}}));
}

TEST_F(ClipboardWriteBack, SelectWithAFailingPasteKeepsTheCopy) {
  auto b = bindings();
  b.paste = []() -> std::expected<void, std::string> { return std::unexpected(std::string("no keyboard")); };
  auto r = commands::select_clipboard_item(content_of(R"({"text":"kept"})"), model::ReplayMode::Original, *app, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Copied to clipboard, but automatic paste failed: no keyboard. Paste manually in the destination app.");
  EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("kept")));
}

}  // namespace
}  // namespace tandrill::monitor_testing
