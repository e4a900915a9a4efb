// Writing copies back to the clipboard of a real Wayland compositor, read
// back with wl-paste in every type offered.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "../../clipboard-native/tests/temp_dir.hpp"
#include "commands/clipboard_items.hpp"
#include "context/context.hpp"
#include "state/app_state.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "wayland/peers.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = tandrill::clipboard::model;
namespace commands = tandrill::commands;
namespace si = tandrill::clipboard_native::staged_image;
using tandrill::testing::wl_paste;

std::string rgba_2x2() {
  return std::string("\xff\x00\x00\xff" "\x00\xff\x00\x80" "\x00\x00\xff\x01" "\x10\x20\x30\x00", 16);
}
std::string png_2x2() { return *si::encode_png(2, 2, rgba_2x2()); }

model::ClipboardContent content_of(const std::string& text) {
  auto v = tandrill::base::json::parse(text);
  EXPECT_TRUE(v) << text;
  auto c = model::read_clipboard_content(tandrill::base::json::Node(*v));
  EXPECT_TRUE(c) << text;
  return c ? *c : model::ClipboardContent{};
}

std::vector<std::string> offered_types() {
  const auto [rc, out] = wl_paste({"--list-types"});
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string paste(const std::string& type) {
  const auto [rc, out] = wl_paste({"--no-newline", "--type", type});
  return rc == 0 ? out : "wl-paste failed";
}

// The texts here hold only Latin-1 letters, which STRING carries as one byte.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const std::vector<std::string> kTextTypes = {"STRING", "TEXT", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8"};

TEST(WaylandWriteBack, TextImagesAndRecords) {
  tandrill::testing::TempDir dir;
  const fs::path root = dir.path / "clipboard";
  fs::create_directories(root / "copies" / "c1");
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(root / "copies" / "c1" / name, std::ios::binary) << bytes;
  };
  put("img", png_2x2());
  put("png", png_2x2());
  put("html", "<b>from the mac</b>");
  put("txt", "from the mac");

  auto app = tandrill::shell::App::headless(*tandrill::context::build());
  app.manage(tandrill::state::AppState{});
  auto bindings = commands::program_clipboard_bindings();
  bindings.clipboard_root = [&](tandrill::shell::App&) { return std::expected<fs::path, std::string>(root); };

  const std::string png_length = std::to_string(png_2x2().size());
  struct Case {
    const char* what;
    std::string content;
    model::ReplayMode mode;
    std::string fidelity;
    std::optional<std::string> text;
    bool image;
  };
  const Case cases[] = {
      {"text", R"({"text":"h\u00e9llo"})", model::ReplayMode::Original, "plain", "h\xc3\xa9llo", false},
      {"a local image handle", R"({"image":"item:c1/img"})", model::ReplayMode::Original, "plain", {}, true},
      {"text and image in mode original", R"({"text":"words","image":"item:c1/img"})", model::ReplayMode::Original,
       "plain", {}, true},
      {"text and image in mode text", R"({"text":"words","image":"item:c1/img"})", model::ReplayMode::Text, "plain",
       "words", false},
      {"the macos record",
       R"({"text":"from the mac","richContent":{"version":1,"platform":"macos","items":[{"formats":[)"
       R"({"type":"public.html","status":"captured","assetId":"html"},)"
       R"({"type":"public.utf8-plain-text","status":"captured","assetId":"txt"}],"images":[]}],)"
       R"("assets":[{"id":"html","kind":"native","contentType":"application/octet-stream","byteLength":19},)"
       R"({"id":"txt","kind":"native","contentType":"application/octet-stream","byteLength":12}],)"
       R"("textEdited":false},"localAssets":{"html":"copies/c1/html","txt":"copies/c1/txt"}})",
       model::ReplayMode::Original, "original_formats", "from the mac", false},
      {"the portable record",
       R"({"richContent":{"version":1,"platform":"portable","items":[{"formats":[)"
       R"({"type":"public.png","status":"captured","assetId":"png"}],"images":[]}],)"
       R"("assets":[{"id":"png","kind":"native","contentType":"application/octet-stream","byteLength":)" +
           png_length + R"(}],"textEdited":false},"localAssets":{"png":"copies/c1/png"}})",
       model::ReplayMode::Original, "original_formats", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = commands::write_clipboard_item(content_of(c.content), c.mode, app, bindings);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(model::to_string(r->fidelity), c.fidelity);
    if (c.text) {
      EXPECT_EQ(offered_types(), kTextTypes);
      for (const auto& type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"}) {
        EXPECT_EQ(paste(type), *c.text) << type;
      }
      EXPECT_EQ(paste("STRING"), latin1(*c.text));
    }
    if (c.image) {
      EXPECT_EQ(offered_types(), std::vector<std::string>{"image/png"});
      auto image = si::decode_limited(paste("image/png"));
      ASSERT_TRUE(image) << image.error();
      EXPECT_TRUE(image->pixels == rgba_2x2());
    }
  }
}

}  // namespace
