// The clipboard item commands through the router, with the clipboard writer,
// the window, the paste and the network bound to recorders; the real
// clipboard is exercised by the desktop tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "../../clipboard-native/tests/temp_dir.hpp"
#include "commands/clipboard_items.hpp"
#include "context/context.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/clipboard_native/self_write.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

using namespace tandrill;
using shell::Invocation;
using shell::Value;
namespace fs = std::filesystem;
namespace self_write = clipboard_native::self_write;
namespace staged_image = clipboard_native::staged_image;

namespace {

using tandrill::testing::TempDir;
using tandrill::testing::write_file;
using tandrill::testing::read_file;
using tandrill::testing::mode_of;

std::string rgba_2x1() { return std::string("\xff\x00\x00\xff\x00\x00\xff\x80", 8); }
std::string png_2x1() { return *staged_image::encode_png(2, 1, rgba_2x1()); }

// Delivers `body` to every download (none: refuses it with the URL policy's
// text) and answers uploads with `upload`, recording what it was given.
class FakeTransfer final : public commands::AssetTransfer {
 public:
  std::optional<std::string> body;
  std::expected<std::uint64_t, uploads::UploadError> upload = 0;
  std::vector<std::string> downloads;
  std::vector<std::tuple<uploads::UploadPolicy, uploads::UploadTicket, fs::path>> uploads;

  std::expected<void, std::string> download(std::string_view url,
                                            clipboard::services::fetch::Writer& writer) override {
    downloads.emplace_back(url);
    if (!body) return std::unexpected(std::string(commands::kUrlNotAllowed));
    // In two chunks, as a real body arrives.
    const std::string_view all = *body;
    if (auto r = writer.append(all.substr(0, all.size() / 2)); !r) return r;
    return writer.append(all.substr(all.size() / 2));
  }
  std::expected<std::uint64_t, uploads::UploadError> put_file(const uploads::UploadPolicy& policy,
                                                               const uploads::UploadTicket& ticket,
                                                               const fs::path& file) override {
    uploads.emplace_back(policy, ticket, file);
    return upload;
  }
};

struct Written {
  std::vector<std::vector<std::pair<std::string, std::string>>> snapshot;  // items of (type, bytes)
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::string>> image;
  friend bool operator==(const Written&, const Written&) = default;
};

struct Fixture {
  TempDir dir;
  fs::path root = dir.path / "clipboard";
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;
  std::shared_ptr<FakeTransfer> transfer = std::make_shared<FakeTransfer>();
  std::shared_ptr<shell::dialog::ScriptedProvider> dialogs;

  std::mutex mutex;
  std::vector<Written> writes;
  std::vector<std::string> steps;  // "hide", "paste"
  std::optional<std::string> hide_error;
  std::optional<std::string> paste_error;

  explicit Fixture(std::vector<std::optional<fs::path>> save_answers = {}) {
    app.manage(state::AppState{});
    fs::create_directories(root / "copies" / "c1");
    dialogs = std::make_shared<shell::dialog::ScriptedProvider>(std::vector<shell::dialog::Answer>{},
                                                                std::move(save_answers));
    commands::register_clipboard_commands(router, bindings());
  }

  commands::ClipboardBindings bindings() {
    commands::ClipboardBindings b;
    b.clipboard_root = [this](shell::App&) { return std::expected<fs::path, std::string>(root); };
    b.write_snapshot = [this](const clipboard::replay::ResolvedClipboardSnapshot& plan) {
      Written w;
      for (const auto& item : plan.items) {
        w.snapshot.emplace_back();
        for (const auto& f : item.flavors) w.snapshot.back().emplace_back(f.type, f.bytes);
      }
      std::lock_guard lock(mutex);
      writes.push_back(std::move(w));
      return std::expected<void, std::string>{};
    };
    b.write_image_rgba = [this](std::uint64_t w, std::uint64_t h, std::string px) {
      std::lock_guard lock(mutex);
      writes.push_back(Written{{}, std::tuple(w, h, std::move(px))});
      return std::expected<void, std::string>{};
    };
    b.hide_window = [this](shell::App&) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      steps.push_back("hide");
      if (hide_error) return std::unexpected(*hide_error);
      return {};
    };
    b.paste = [this]() -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      steps.push_back("paste");
      if (paste_error) return std::unexpected(*paste_error);
      return {};
    };
    b.transfer = transfer;
    b.dialogs = [this](shell::App&) { return std::static_pointer_cast<shell::dialog::DialogProvider>(dialogs); };
    return b;
  }

  state::AppState& state() { return app.state<state::AppState>(); }

  Invocation::Reply call(std::string cmd, const std::string& args) {
    auto done = std::make_shared<std::promise<Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = Invocation::detached(app, std::move(cmd), Value::parse(args), false,
                                    [done](Invocation::Reply r) { done->set_value(std::move(r)); });
    EXPECT_TRUE(router(inv));
    return fut.get();
  }
  // "ok <body>" or "error <body>".
  std::string reply(std::string cmd, const std::string& args) {
    auto r = call(std::move(cmd), args);
    return (r.status == 200 ? "ok " : "error ") + r.body;
  }
  std::vector<Written> take_writes() {
    std::lock_guard lock(mutex);
    return std::exchange(writes, {});
  }
  bool remembered(self_write::Fingerprint fp) {
    auto guard = state().clipboard->lock();
    return guard && (*guard)->self_writes.contains(fp, self_write::Clock::now());
  }
  void put(const std::string& name, std::string_view bytes) { write_file(root / "copies" / "c1" / name, bytes); }
};

std::string quoted(std::string_view s) { return base::json::quote(s); }

const char* kPlain = R"(ok {"fidelity":"plain","missingTypes":[]})";

// A record whose one item offered HTML and then plain text, both kept.
std::string macos_content(std::string_view text) {
  return std::string(R"({"text":)") + quoted(text) +
         R"(,"richContent":{"version":1,"platform":"macos","items":[{"formats":[)"
         R"({"type":"public.html","status":"captured","assetId":"html"},)"
         R"({"type":"public.utf8-plain-text","status":"captured","assetId":"txt"}],)"
         R"("text":null,"html":null,"images":[],"structure":null}],)"
         R"("assets":[{"id":"html","kind":"native","contentType":"application/octet-stream","byteLength":8},)"
         R"({"id":"txt","kind":"native","contentType":"application/octet-stream","byteLength":)" +
         std::to_string(text.size()) + R"(}],"textEdited":false},)"
         R"("localAssets":{"html":"copies/c1/html","txt":"copies/c1/txt"}})";
}

// A record whose one item kept a PNG and has a preview of it.
std::string portable_content(std::size_t png_length, std::size_t preview_length) {
  return std::string(R"({"richContent":{"version":1,"platform":"portable","items":[{"formats":[)"
                     R"({"type":"public.png","status":"captured","assetId":"png"}],)"
                     R"("images":["prev"]}],)"
                     R"("assets":[{"id":"png","kind":"native","contentType":"application/octet-stream","byteLength":)") +
         std::to_string(png_length) +
         R"(},{"id":"prev","kind":"preview","contentType":"image/png","byteLength":)" +
         std::to_string(preview_length) + R"(}],"textEdited":false},)"
         R"("localAssets":{"png":"copies/c1/png","prev":"copies/c1/prev"}})";
}

TEST(ClipboardCommandArgs, DecodedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    std::string args;
    std::string reply;
    bool writes;
  };
  const std::string invalid_mode =
      "error \"invalid args `mode` for command `recopy_clipboard_item`: unknown variant `Original`, expected "
      "`original` or `text`\"";
  const Case cases[] = {
      {"recopy_clipboard_item", R"({"copiedContent":{},"mode":"original"})", R"(error "No content to copy")", false},
      {"recopy_clipboard_item", R"({"copiedContent":{},"mode":"text"})", R"(error "No text content to copy")", false},
      {"recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":"text"})", kPlain, true},
      {"recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":"original"})", kPlain, true},
      {"recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":{"original":null}})", kPlain, true},
      {"select_clipboard_item", R"({"copiedContent":{"text":"hi","localAssets":{}},"mode":"text"})", kPlain, true},
      {"recopy_clipboard_item", R"({"copiedContent":["hi",null,null,{},null],"mode":"text"})",
       "error \"invalid args `copiedContent` for command `recopy_clipboard_item`: invalid length 5, expected fewer "
       "elements in array\"",
       false},
      {"recopy_clipboard_item", R"({"copiedContent":{"text":"hi","localAssets":null},"mode":"text"})",
       "error \"invalid args `copiedContent` for command `recopy_clipboard_item`: invalid type: null, expected a "
       "map\"",
       false},
      {"recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":"Original"})", invalid_mode, false},
      {"recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":"rich"})",
       "error \"invalid args `mode` for command `recopy_clipboard_item`: unknown variant `rich`, expected "
       "`original` or `text`\"",
       false},
      {"select_clipboard_item", R"({"copiedContent":["hi"]})",
       "error \"invalid args `mode` for command `select_clipboard_item`: command select_clipboard_item missing "
       "required key mode\"",
       false},
      {"save_to_file", R"({"copiedContent":["hi"],"kind":"Image"})",
       "error \"invalid args `kind` for command `save_to_file`: unknown variant `Image`, expected `image` or "
       "`text`\"",
       false},
      // The dialog is cancelled: the kind was read in both forms.
      {"save_to_file", R"({"copiedContent":["hi"],"kind":{"text":null}})", "ok false", false},
      {"save_to_file", R"({"copiedContent":["hi"],"kind":"image"})", "ok false", false},
      {"describe_clipboard_asset", R"({"source":5})",
       "error \"invalid args `source` for command `describe_clipboard_asset`: invalid type: integer `5`, expected "
       "a string\"",
       false},
      {"upload_clipboard_asset",
       R"({"source":"item:c1/a","url":"https://x","contentType":"image/png","headers":{},"maxBytes":-1})",
       "error \"invalid args `maxBytes` for command `upload_clipboard_asset`: invalid value: integer `-1`, "
       "expected u64\"",
       false},
      {"upload_clipboard_asset",
       R"({"source":"item:c1/a","url":"https://x","contentType":"image/png","headers":{"a":1},"maxBytes":1})",
       "error \"invalid args `headers` for command `upload_clipboard_asset`: invalid type: integer `1`, expected "
       "a string\"",
       false},
  };
  for (const auto& c : cases) {
    Fixture f;
    (*f.state().inner->lock())->paste_on_select = false;
    EXPECT_EQ(f.reply(c.command, c.args), c.reply) << c.command << " " << c.args;
    EXPECT_EQ(f.take_writes().empty(), !c.writes) << c.command << " " << c.args;
  }
}

TEST(ClipboardWrite, RoutesAndFingerprints) {
  Fixture f;
  f.put("img", png_2x1());
  f.put("big", std::string(8'388'609, 'x'));
  f.put("html", "<b>x</b>");
  f.put("txt", "hi");
  f.put("png", png_2x1());
  f.put("prev", png_2x1());
  f.transfer->body = "not an image at all";
  const auto text_fp = self_write::text_hash("hi");
  const auto image_fp = self_write::image_hash(2, 1, rgba_2x1());

  struct Case {
    const char* what;
    std::string args;
    std::string reply;
    std::vector<Written> writes;
    std::optional<self_write::Fingerprint> remembered;
  };
  const Written text_write{{{{"public.utf8-plain-text", "hi"}}}, {}};
  const Written image_write{{}, std::tuple(std::uint64_t(2), std::uint64_t(1), rgba_2x1())};
  const Case cases[] = {
      {"text and image, original: only the image", R"({"copiedContent":{"text":"hi","image":"item:c1/img"},"mode":"original"})",
       kPlain, {image_write}, image_fp},
      {"text and image, text mode: only the text", R"({"copiedContent":{"text":"hi","image":"item:c1/img"},"mode":"text"})",
       kPlain, {text_write}, text_fp},
      {"unresolved image reference", R"({"copiedContent":{"image":"asset:abc"},"mode":"original"})",
       R"(error "Image reference was not resolved to a readable URL before the call")", {}, {}},
      {"local image over the asset limit", R"({"copiedContent":{"image":"item:c1/big"},"mode":"original"})",
       R"(error "Image exceeds the asset size limit")", {}, {}},
      {"downloaded bytes that are not an image", R"({"copiedContent":{"image":"https://bucket/x.png"},"mode":"original"})",
       R"(error "Unknown image format")", {}, {}},
      {"macos record: both formats planned, the text fingerprinted",
       R"({"copiedContent":)" + macos_content("hi") + R"(,"mode":"original"})",
       R"(ok {"fidelity":"original_formats","missingTypes":[]})",
       {Written{{{{"public.html", "<b>x</b>"}, {"public.utf8-plain-text", "hi"}}}, {}}}, text_fp},
      {"portable record: the PNG", R"({"copiedContent":)" + portable_content(png_2x1().size(), png_2x1().size()) +
                                       R"(,"mode":"original"})",
       R"(ok {"fidelity":"original_formats","missingTypes":[]})", {Written{{{{"public.png", png_2x1()}}}, {}}},
       image_fp},
      {"too many assets refused before any is read",
       R"({"copiedContent":{"richContent":[1,"macos",[[[],null,null,[],null]],[)" + [] {
         std::string assets;
         for (int i = 0; i < 129; ++i) assets += std::string(i ? "," : "") + "[\"a" + std::to_string(i) +
                                                 "\",\"native\",\"application/octet-stream\",1]";
         return assets;
       }() + R"(],false]},"mode":"original"})",
       R"(error "Clipboard assets exceed the total limit")", {}, {}},
  };
  for (const auto& c : cases) {
    {
      auto guard = f.state().clipboard->lock();
      (*guard)->self_writes = {};
    }
    EXPECT_EQ(f.reply("recopy_clipboard_item", c.args), c.reply) << c.what;
    EXPECT_EQ(f.take_writes(), c.writes) << c.what;
    if (c.remembered) {
      EXPECT_TRUE(f.remembered(*c.remembered)) << c.what;
    }
    auto guard = f.state().clipboard->lock();
    EXPECT_EQ((*guard)->self_writes.size(), c.remembered ? 1u : 0u) << c.what;
  }
}

TEST(ClipboardWrite, TheProgramsTransferRefusesDownloads) {
  Fixture f;
  EXPECT_EQ(f.reply("recopy_clipboard_item", R"({"copiedContent":{"image":"https://bucket/x.png"},"mode":"original"})"),
            R"(error "URL is not allowed for clipboard downloads")");
  EXPECT_EQ(f.transfer->downloads, std::vector<std::string>{"https://bucket/x.png"});
  EXPECT_TRUE(f.take_writes().empty());
}

TEST(ClipboardWrite, APoisonedClipboardLockWritesNothing) {
  Fixture f;
  try {
    auto g = f.state().clipboard->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.reply("recopy_clipboard_item", R"({"copiedContent":["hi"],"mode":"text"})"),
            R"(error "Clipboard state is unavailable")");
  EXPECT_TRUE(f.take_writes().empty());
}

TEST(SelectClipboardItem, PasteOnSelect) {
  struct Case {
    const char* what;
    bool paste_on_select;
    std::optional<std::string> hide_error;
    std::optional<std::string> paste_error;
    std::string reply;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"off: like recopy", false, {}, {}, kPlain, {}},
      {"on", true, {}, {}, kPlain, {"hide", "paste"}},
      {"on, paste fails", true, {}, "no keyboard",
       R"(error "Copied to clipboard, but automatic paste failed: no keyboard. Paste manually in the destination app.")",
       {"hide", "paste"}},
      {"on, hide fails", true, "The main window is missing", {}, R"(error "The main window is missing")", {"hide"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    (*f.state().inner->lock())->paste_on_select = c.paste_on_select;
    f.hide_error = c.hide_error;
    f.paste_error = c.paste_error;
    EXPECT_EQ(f.reply("select_clipboard_item", R"({"copiedContent":["hi"],"mode":"original"})"), c.reply) << c.what;
    // The copy stays on the clipboard whatever happened after the write.
    EXPECT_EQ(f.take_writes(), (std::vector<Written>{{{{{"public.utf8-plain-text", "hi"}}}, {}}})) << c.what;
    EXPECT_EQ(f.steps, c.steps) << c.what;
  }
}

TEST(SelectClipboardItem, ASealedImageHandleIsNotReadFromTheOutbox) {
  // Only the upload reads staged sealed bytes: a write-back treats the handle
  // as it treats any image that is not "item:", and the transfer refuses it.
  Fixture f;
  fs::create_directories(f.root / "outbox" / "c1");
  {
    std::ofstream(f.root / "outbox" / "c1" / "s1", std::ios::binary) << png_2x1();
  }
  EXPECT_EQ(f.reply("select_clipboard_item", R"({"copiedContent":{"image":"sealed:c1/s1"},"mode":"original"})"),
            "error \"" + std::string(commands::kUrlNotAllowed) + "\"");
  EXPECT_EQ(f.transfer->downloads, (std::vector<std::string>{"sealed:c1/s1"}));
  EXPECT_TRUE(f.take_writes().empty());
  EXPECT_TRUE(f.steps.empty());
}

TEST(SelectClipboardItem, APoisonedStateLockAfterTheWrite) {
  Fixture f;
  try {
    auto g = f.state().inner->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.reply("select_clipboard_item", R"({"copiedContent":["hi"],"mode":"original"})"),
            R"(error "Clipboard state is unavailable")");
  EXPECT_EQ(f.take_writes().size(), 1u);
  EXPECT_TRUE(f.steps.empty());
}

// Every file in `folder` by name, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename()] = read_file(e.path());
  return out;
}

TEST(SaveToFile, WritesThePlanOrLeavesEverythingAsItWas) {
  const std::string png = png_2x1();
  struct Case {
    const char* what;
    std::string content;
    std::string kind;
    std::string answer;  // "" cancels; "@" stands for the target folder
    std::optional<std::string> existing;
    std::optional<std::string> download;
    std::string reply;
    std::optional<std::string> target;  // the target's bytes afterwards; none: absent
  };
  const Case cases[] = {
      {"cancelled", R"(["hi"])", "text", "", {}, {}, "ok false", {}},
      {"kind image with text saves the text", R"({"text":"hi","image":"item:c1/img"})", "image", "@/out.png", {}, {},
       "ok true", "hi"},
      {"local image", R"({"image":"item:c1/img"})", "image", "@/out.png", {}, {}, "ok true", png},
      {"local image that is not an image", R"({"image":"item:c1/junk"})", "image", "@/out.png", {}, {},
       R"(error "Unknown image format")", {}},
      {"local image handle of a missing file", R"({"image":"item:c1/none"})", "image", "@/out.png", {}, {},
       R"(error "File is not available")", {}},
      {"preview", portable_content(png.size(), png.size()), "image", "@/out.png", {}, {}, "ok true", png},
      {"preview of another length", portable_content(png.size(), png.size() + 1), "image", "@/out.png", "old", {},
       R"(error "Preview asset length does not match its manifest")", "old"},
      {"preview that grows while read",
       R"({"richContent":[1,"portable",[[[],null,null,["prev"],null]],[["prev","preview","image/png",0]],false],)"
       R"("localAssets":{"prev":"copies/c1/grows"}})",
       "image", "@/out.png", "old", {}, R"(error "Preview asset changed while reading")", "old"},
      {"remote image", R"({"image":"https://bucket/x.png"})", "image", "@/out.png", "old", png, "ok true", png},
      {"remote bytes that are not an image", R"({"image":"https://bucket/x.png"})", "image", "@/out.png", {},
       "<html>", R"(error "Unknown image format")", {}},
      {"remote image refused: the old file survives", R"({"image":"https://bucket/x.png"})", "image", "@/out.png",
       "old", {}, R"(error "Failed to download image: URL is not allowed for clipboard downloads")", "old"},
      {"a file URL is a path", R"(["hi"])", "text", "file://@/out.txt", {}, {}, "ok true", "hi"},
      {"a file URL of localhost", R"(["hi"])", "text", "file://localhost@/out.txt", {}, {}, "ok true", "hi"},
      {"a URL of another host", R"(["hi"])", "text", "http://host/x", {}, {}, R"(error "URL is not a valid path")", {}},
      {"a relative path", R"(["hi"])", "text", "out.txt", {}, {},
       R"(error "The save dialog returned an unusable path")", {}},
      {"no file name", R"(["hi"])", "text", "@/", {}, {}, R"(error "The save dialog returned an unusable path")", {}},
      {"nothing to save", R"({"image":null})", "text", "@/out.txt", {}, {}, R"(error "No content to save")", {}},
  };
  for (const auto& c : cases) {
    TempDir out;
    std::optional<fs::path> answer;
    if (!c.answer.empty()) {
      std::string a = c.answer;
      if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, out.path.string());
      answer = fs::path(a);
    }
    Fixture f({answer});
    f.put("img", png);
    f.put("junk", "junk");
    f.put("prev", png);
    f.put("png", png);
    // Its size is 0 whatever it holds, like a file that grew after its stat.
    fs::create_symlink("/proc/self/status", f.root / "copies" / "c1" / "grows");
    f.transfer->body = c.download;
    const fs::path target = out.path / (c.kind == "image" ? "out.png" : "out.txt");
    if (c.existing) write_file(target, *c.existing);

    EXPECT_EQ(f.reply("save_to_file", R"({"copiedContent":)" + c.content + R"(,"kind":")" + c.kind + "\"}"), c.reply)
        << c.what;
    std::map<std::string, std::string> expected;
    if (c.target) expected[target.filename()] = *c.target;
    // No temporary file is left behind, whatever happened.
    EXPECT_EQ(files_in(out.path), expected) << c.what;
  }
}

TEST(SaveToFile, OneFilterAndNoTitle) {
  for (const auto& [kind, name, count] : {std::tuple("image", "Image", 7u), std::tuple("text", "Text", 8u)}) {
    Fixture f;
    EXPECT_EQ(f.reply("save_to_file", std::string(R"({"copiedContent":["hi"],"kind":")") + kind + "\"}"), "ok false");
    const auto requests = f.dialogs->save_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "");
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, name);
    EXPECT_EQ(requests[0].filters[0].patterns.size(), count);
  }
  Fixture refused;
  EXPECT_EQ(refused.reply("save_to_file", R"({"copiedContent":{"image":"http://x/y.png"},"kind":"image"})"),
            R"(error "Invalid image URL: must be HTTPS")");
  EXPECT_TRUE(refused.dialogs->save_requests().empty()) << "no dialog for content that cannot be saved";
}

TEST(SaveToFile, ModesOfNewAndReplacedFiles) {
  TempDir out;
  const fs::path fresh = out.path / "new.txt";
  const fs::path kept = out.path / "kept.txt";
  write_file(kept, "old");
  ::chmod(kept.c_str(), 0640);
  Fixture f({fresh, kept});
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(f.reply("save_to_file", R"({"copiedContent":["a"],"kind":"text"})"), "ok true");
  EXPECT_EQ(f.reply("save_to_file", R"({"copiedContent":["b"],"kind":"text"})"), "ok true");
  EXPECT_EQ(mode_of(fresh), static_cast<int>(0666 & ~mask));
  EXPECT_EQ(mode_of(kept), 0640);
  EXPECT_EQ(read_file(kept), "b");
}

TEST(ClipboardAssets, DescribeAndUpload) {
  auto folder = fs::temp_directory_path() / ("tandrill-assets-log-" + base::ids::new_id());
  ASSERT_TRUE(base::log::init(folder));
  Fixture f;
  f.put("a1", "12345");
  const std::string upload_args =
      R"({"url":"https://bucket/k","contentType":"image/png","headers":{"if-none-match":"*"},"maxBytes":99,"source":)";

  EXPECT_EQ(f.reply("describe_clipboard_asset", R"({"source":"item:c1/a1"})"), "ok 5");
  for (const char* source : {"https://bucket/a1", "item:c1/none", "item:c1", "item:../a1"}) {
    EXPECT_EQ(f.reply("describe_clipboard_asset", std::string(R"({"source":")") + source + "\"}"),
              R"(error "unsupported_source")")
        << source;
  }

  // Staged sealed bytes are described and sent from the outbox, and only from there.
  fs::create_directories(f.root / "outbox" / "c1");
  {
    std::ofstream(f.root / "outbox" / "c1" / "s1") << "1234567";
  }
  EXPECT_EQ(f.reply("describe_clipboard_asset", R"({"source":"sealed:c1/s1"})"), "ok 7");
  for (const char* source : {"sealed:c1/a1", "sealed:c1/../s1", "sealed:c1", "sealed:c1/none"}) {
    EXPECT_EQ(f.reply("describe_clipboard_asset", std::string(R"({"source":")") + source + "\"}"),
              R"(error "unsupported_source")")
        << source;
  }

  f.transfer->upload = 5;
  EXPECT_EQ(f.reply("upload_clipboard_asset", upload_args + R"("item:c1/a1"})"), "ok 5");
  ASSERT_EQ(f.transfer->uploads.size(), 1u);
  const auto& [policy, ticket, file] = f.transfer->uploads[0];
  EXPECT_EQ(policy.max_bytes, 8'388'637u);
  EXPECT_TRUE(policy.https_only);
  EXPECT_EQ(policy.allowed_headers, (std::vector<std::string>{"if-none-match", "content-length"}));
  // The host rule of the download policy: the build's bucket only.
  ASSERT_TRUE(policy.rule);
  EXPECT_TRUE(policy.rule->allows(*base::url::parse("https://tandrill-test.s3.storage.test/k")));
  EXPECT_FALSE(policy.rule->allows(*base::url::parse("https://bucket/k")));
  EXPECT_EQ(ticket, (uploads::UploadTicket{"https://bucket/k", "image/png", {{"if-none-match", "*"}}, 99}));
  EXPECT_EQ(file, fs::canonical(f.root / "copies" / "c1" / "a1"));

  // A staged sealed file goes out under the same policy; a bad handle sends nothing.
  f.transfer->upload = 7;
  EXPECT_EQ(f.reply("upload_clipboard_asset", upload_args + R"("sealed:c1/s1"})"), "ok 7");
  ASSERT_EQ(f.transfer->uploads.size(), 2u);
  EXPECT_EQ(std::get<0>(f.transfer->uploads[1]).max_bytes, 8'388'637u);
  EXPECT_EQ(std::get<2>(f.transfer->uploads[1]), fs::canonical(f.root / "outbox" / "c1" / "s1"));
  EXPECT_EQ(f.reply("upload_clipboard_asset", upload_args + R"("sealed:c1/../s1"})"), R"(error "unsupported_source")");
  f.transfer->uploads.pop_back();
  f.transfer->upload = 5;

  EXPECT_EQ(f.reply("upload_clipboard_asset", upload_args + R"("https://bucket/a1"})"),
            R"(error "unsupported_source")");
  EXPECT_EQ(f.transfer->uploads.size(), 1u) << "nothing sent for a URL source";
  f.transfer->upload = std::unexpected(uploads::UploadError{uploads::UploadError::Kind::Status, 503});
  EXPECT_EQ(f.reply("upload_clipboard_asset", upload_args + R"("item:c1/a1"})"), R"(error "status:503")");

  base::log::flush();
  std::ifstream in(folder / base::log::kFileName);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"[tandrill::commands] [INFO] Uploaded clipboard asset: 5 bytes",
                           "[tandrill::commands] [WARN] Clipboard asset upload failed: Upload source is unavailable",
                           "[tandrill::commands] [WARN] Clipboard asset upload failed: Upload failed with HTTP status 503"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line << " in " << text.str();
  }
  base::log::shutdown();
  fs::remove_all(folder);
}

}  // namespace
