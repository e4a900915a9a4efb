/*
 * Checks how a stored clipboard record is read and then turned into something to write back or
 * save. JSON goes through the reader into a ClipboardContent; from there resolve_snapshot picks
 * text or rich formats, loads asset bytes from files and reports missing types, while plan_save
 * chooses one thing to store. A rich record has to pass validate_rich before a snapshot is built
 * from it. Small builders fill in the members that validation insists on, and the cases change
 * what they need. Error texts in the tables are compared whole, so rewording a message means
 * changing its row here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../clipboard-native/tests/temp_dir.hpp"
#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard/services/replay.hpp"
#include "tandrill/clipboard/services/save.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tandrill::base::json;
namespace cm = tandrill::copy_detection::model;
namespace model = tandrill::clipboard::model;
namespace replay = tandrill::clipboard::services::replay;
namespace save = tandrill::clipboard::services::save;
using tandrill::testing::TempDir;
using tandrill::testing::write_file;

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one. When the reader refuses the JSON, the test is marked failed and the caller
// gets an empty content.
model::ClipboardContent content_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto c = model::read_clipboard_content(json::Node(*v));
  EXPECT_TRUE(c.has_value()) << text << ": " << (c ? "" : c.error().message);
  return c ? *c : model::ClipboardContent{};
}

// A record may be an object, or an array that gives the members by position: text, image,
// richContent, localAssets.
TEST(ClipboardContentReader, Table) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: reads as `expected`
    model::ClipboardContent expected;
  };
  // For text, null reads the same as absent; localAssets may be left out but must not be null. An
  // array may stop early, as the one with only a text does, yet five elements for four members are
  // refused. An unknown key such as "other" is skipped. Members not named in an expected value
  // keep their defaults, so the comparison also proves that nothing else was set.
  const Case cases[] = {
      {"{}", nullptr, {}},
      {R"({"text":null,"localAssets":{}})", nullptr, {}},
      {R"({"text":"hi","image":"item:c/a","other":[1,2],"localAssets":{"a":"copies/c/a"}})", nullptr,
       {.text = "hi", .image = "item:c/a", .local_assets = {{"a", "copies/c/a"}}}},
      {R"(["only text"])", nullptr, {.text = "only text"}},
      {R"([null,"https://x/y.png",null,{"a":"b"}])", nullptr,
       {.image = "https://x/y.png", .local_assets = {{"a", "b"}}}},
      {"[]", nullptr, {}},
      {R"([null,null,null,{},null])", "invalid length 5, expected fewer elements in array", {}},
      {R"({"localAssets":null})", "invalid type: null, expected a map", {}},
      {R"({"localAssets":{"a":1}})", "invalid type: integer `1`, expected a string", {}},
      {R"({"text":5})", "invalid type: integer `5`, expected a string", {}},
      {R"({"richContent":{"version":1}})", "missing field `platform`", {}},
      {R"("text")", "invalid type: string \"text\", expected struct ClipboardContent", {}},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.input);
    ASSERT_TRUE(v.has_value()) << c.input;
    auto got = model::read_clipboard_content(json::Node(*v));
    if (c.error) {
      // ASSERT ends the table at this row, because error() must not be read from a result that
      // holds a value.
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error().message, c.error) << c.input;
    } else {
      ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected) << c.input;
    }
  }
}

TEST(ClipboardContentReader, RichContentIsKept) {
  // The array form nests. Inside richContent come version 1, the platform, one item (formats,
  // text, html, images, structure), no assets, and false for text_edited. The item has no formats
  // and is still read, since the reader looks at shape and leaves counts and references to
  // validation.
  auto c = content_of(R"({"richContent":[1,"macos",[[[],null,null,[],null]],[],false]})");
  ASSERT_TRUE(c.rich_content.has_value());
  EXPECT_EQ(c.rich_content->platform, "macos");
  EXPECT_EQ(c.rich_content->items.size(), 1u);
}

TEST(ReplayModeReader, Table) {
  struct Case {
    const char* input;
    std::optional<model::ReplayMode> mode;
  };
  // A mode is a bare string, or an object whose key is the mode and whose value is null; that is
  // why {"text":1} is refused. Names are case-sensitive, so "Original" gives no mode.
  const Case cases[] = {
      {R"("original")", model::ReplayMode::Original},
      {R"({"original":null})", model::ReplayMode::Original},
      {R"("text")", model::ReplayMode::Text},
      {R"("Original")", std::nullopt},
      {R"("rich")", std::nullopt},
      {R"({"text":1})", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.input);
    auto got = model::read_replay_mode(json::Node(*v));
    // Folding the result into an optional lets one comparison cover success and refusal; the error
    // message is not checked here.
    EXPECT_EQ(got.has_value() ? std::optional(*got) : std::nullopt, c.mode) << c.input;
  }
}

TEST(ClipboardWriteResultWriter, KeysInOrder) {
  EXPECT_EQ(model::write_json(model::ClipboardWriteResult{}), R"({"fidelity":"plain","missingTypes":[]})");
  // The same type given twice is written twice: missingTypes is a list, not a set.
  EXPECT_EQ(model::write_json({model::Fidelity::PartialFormats, {"public.html", "public.html"}}),
            R"({"fidelity":"partial_formats","missingTypes":["public.html","public.html"]})");
  EXPECT_EQ(model::write_json({model::Fidelity::OriginalFormats, {}}),
            R"({"fidelity":"original_formats","missingTypes":[]})");
}

TEST(ResolveLocalAsset, Table) {
  const fs::path root = "/data/clipboard";
  struct Case {
    // A std::string rather than a C string, because one row contains a zero byte. That row passes
    // the length 3 explicitly; without it the value would end after "a".
    std::string value;
    std::optional<fs::path> path;
  };
  // Empty segments, inner "." segments and a trailing slash are dropped, so "copies//c1/./a1/"
  // gives copies/c1/a1 below the root. A leading "." is refused, and so is ".." in every position
  // tried, even in "copies/../a", which would still end up inside the root. Absolute paths,
  // backslashes and zero bytes are refused too.
  const Case cases[] = {
      {"copies/c1/a1", root / "copies" / "c1" / "a1"},
      {"copies//c1/./a1/", root / "copies" / "c1" / "a1"},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"./copies/a", std::nullopt},
      {"copies/../a", std::nullopt},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {"copies\\a", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {".", std::nullopt},
      {"a/.", root / "a"},
  };
  for (const auto& c : cases) {
    auto got = model::resolve_local_asset(root, c.value);
    if (c.path) {
      ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error();
      // Paths compare element by element, so a "." or a trailing slash left in the result would
      // fail here although it names the same file.
      EXPECT_EQ(*got, *c.path) << c.value;
    } else {
      ASSERT_FALSE(got.has_value()) << c.value;
      // The message repeats the value as given, not a normalized form of it.
      EXPECT_EQ(got.error(), "Invalid local asset path: " + c.value);
    }
  }
}

// A rich record as the planner sees it: `platform` macos, assets and items
// built by the cases.
cm::ClipboardAsset native(std::string id, std::uint64_t length) {
  return {std::move(id), cm::AssetKind::Native, "application/octet-stream", length};
}
// Previews have a content type rule of their own; image/jpeg, for one, is refused.
cm::ClipboardAsset preview(std::string id, std::uint64_t length) {
  return {std::move(id), cm::AssetKind::Preview, "image/png", length};
}
// `asset` must be the id of a native asset in the same record, or validation refuses the format.
cm::CapturedFormat captured(std::string type, std::string asset) {
  return {std::move(type), cm::FormatStatus::Captured, std::move(asset)};
}
// Carries no asset id, since a format that was not captured must not reference an asset.
cm::CapturedFormat unavailable(std::string type) { return {std::move(type), cm::FormatStatus::Unavailable, {}}; }
// Leaves text, html and structure unset; cases that measure derived content set them afterwards.
cm::RichClipboardItem item(std::vector<cm::CapturedFormat> formats, std::vector<std::string> images = {}) {
  cm::RichClipboardItem i;
  i.formats = std::move(formats);
  i.images = std::move(images);
  return i;
}
// Uses version 1 and "macos", which pass the first check, so a case reaches the later checks
// unless it changes these members itself.
cm::RichClipboardContent rich(std::vector<cm::RichClipboardItem> items, std::vector<cm::ClipboardAsset> assets) {
  return {1, "macos", std::move(items), std::move(assets), false};
}

TEST(ValidateRich, Table) {
  const auto one = item({captured("public.html", "a1")});
  std::vector<cm::ClipboardAsset> many_assets;
  // The ids a0 to a128 are distinct and the sizes add up to 129 bytes, so neither the duplicate
  // check nor the total size can refuse the record before the count does.
  for (int i = 0; i < 129; ++i) many_assets.push_back(native("a" + std::to_string(i), 1));
  auto long_text = item({});
  // Five such items hold 550,000 bytes of text. Each absent structure is measured as the four
  // bytes of "null", which adds 20 and gives the 550,020 in the row's name, above the limit of
  // 524,288.
  long_text.text = std::string(110'000, 'x');
  std::vector<cm::RichClipboardItem> many_formats_items;
  for (int i = 0; i < 2; ++i) {
    // Two items of 64 formats make 128, the largest total that is accepted.
    std::vector<cm::CapturedFormat> f(64, unavailable("t"));
    many_formats_items.push_back(item(std::move(f)));
  }

  struct Case {
    const char* what;
    cm::RichClipboardContent record;
    const char* error;  // nullptr: valid
  };
  auto other_platform = rich({one}, {native("a1", 1)});
  other_platform.platform = "windows";
  auto version_two = rich({one}, {native("a1", 1)});
  version_two.version = 2;
  // The builders set a valid content type, so the wrong one is put in afterwards; the rest of the
  // record stays valid and the refusal can come from nothing else.
  auto wrong_native_type = rich({one}, {native("a1", 1)});
  wrong_native_type.assets[0].content_type = "text/html";
  auto wrong_preview_type = rich({item({}, {"p"})}, {preview("p", 1)});
  wrong_preview_type.assets[0].content_type = "image/jpeg";
  auto structured = item({});
  structured.structure = cm::ClipboardStructure{cm::ClipboardStructure::Table{}};
  // An empty table is written as {"kind":"table","tables":[]}, which is 28 bytes. Text and
  // structure together therefore make exactly 524,288 bytes, the largest accepted amount. A change
  // to the structure's JSON form shifts this sum and breaks the two boundary rows.
  structured.text = std::string(524'288 - 28, 'x');  // the structure writes 28 bytes
  auto over = structured;
  // One byte of html brings the total to 524,289, which shows that html counts towards the same
  // limit as text and structure.
  over.html = "y";
  auto ios = rich({one}, {native("a1", 1)});
  ios.platform = "ios";

  // Limits are tested on both sides where possible: 32 items pass and 33 fail, 8,388,608 bytes
  // pass and 8,388,609 fail. The five large assets are each at the single-asset limit, so the
  // refusal must come from their sum. Ids must be unique across kinds, as the native and preview
  // pair named "a" shows. References are checked both ways: a captured format needs a native
  // asset, an image needs a preview asset, and a format that is too large may not have an asset.
  const Case cases[] = {
      {"valid", rich({one}, {native("a1", 1)}), nullptr},
      {"ios", ios, nullptr},
      {"platform", other_platform, "Unsupported rich clipboard version or platform"},
      {"version", version_two, "Unsupported rich clipboard version or platform"},
      {"no items", rich({}, {}), "Invalid rich clipboard item count"},
      {"33 items", rich(std::vector(33, item({})), {}), "Invalid rich clipboard item count"},
      {"32 items", rich(std::vector(32, item({})), {}), nullptr},
      {"bad asset id", rich({item({})}, {native("a/1", 1)}), "Invalid or duplicate clipboard asset ID"},
      {"duplicate asset id", rich({item({})}, {native("a", 1), preview("a", 1)}),
       "Invalid or duplicate clipboard asset ID"},
      {"asset over 8 MiB", rich({item({})}, {native("a", 8'388'609)}), "Clipboard asset exceeds the size limit"},
      {"asset of 8 MiB", rich({item({})}, {native("a", 8'388'608)}), nullptr},
      {"native content type", wrong_native_type, "Invalid native clipboard asset content type"},
      {"preview content type", wrong_preview_type, "Invalid preview clipboard asset content type"},
      {"129 assets", rich({item({})}, many_assets), "Clipboard assets exceed the total limit"},
      {"five assets of 8 MiB", rich({item({})}, {native("a", 8'388'608), native("b", 8'388'608), native("c", 8'388'608),
                                               native("d", 8'388'608), native("e", 8'388'608)}),
       "Clipboard assets exceed the total size limit"},
      {"captured without asset", rich({item({{"t", cm::FormatStatus::Captured, {}}})}, {}),
       "Captured format has no asset"},
      {"captured unknown asset", rich({item({captured("t", "zz")})}, {native("a1", 1)}),
       "Captured format references an unknown asset"},
      {"captured preview asset", rich({item({captured("t", "p")})}, {preview("p", 1)}),
       "Captured format does not reference a native asset"},
      {"too large with asset", rich({item({{"t", cm::FormatStatus::TooLarge, "a1"}})}, {native("a1", 1)}),
       "Unavailable format unexpectedly references an asset"},
      {"image unknown", rich({item({}, {"p"})}, {}), "Image references an unknown asset"},
      {"image of a native asset", rich({item({}, {"a1"})}, {native("a1", 1)}),
       "Image does not reference a preview asset"},
      {"derived 550,020", rich(std::vector(5, long_text), {}), "Derived clipboard content exceeds the size limit"},
      {"derived exactly at the limit", rich({structured}, {}), nullptr},
      {"derived one byte over", rich({over}, {}), "Derived clipboard content exceeds the size limit"},
      {"128 formats", rich(many_formats_items, {}), nullptr},
  };
  for (const auto& c : cases) {
    auto got = replay::validate_rich(c.record);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error();
    }
  }
  // The format limit is over all items together.
  auto formats = rich(many_formats_items, {});
  // Makes 2 x 64 + 1 = 129 formats, while no single item holds more than 64.
  formats.items.push_back(item({unavailable("t")}));
  auto refused = replay::validate_rich(formats);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Clipboard formats exceed the total limit");
}

// A clipboard root whose copy "c1" holds the asset files of the cases.
struct RootFixture : ::testing::Test {
  TempDir dir;
  // Initialized from `dir`, which must therefore stay declared before it.
  fs::path root = dir.path / "clipboard";
  void SetUp() override { fs::create_directories(root / "copies" / "c1"); }
  // SetUp has to create the copy's folder first. The files are reached through local asset values
  // of the form "copies/c1/<asset>".
  void put(const std::string& asset, std::string_view bytes) { write_file(root / "copies" / "c1" / asset, bytes); }
};

using Snapshot = replay::ResolvedClipboardSnapshot;

struct Expected {
  // The outer list holds the items, the inner one an item's flavors as pairs of type and bytes. An
  // item without flavors stays in the list as an empty entry.
  std::vector<std::vector<std::pair<std::string, std::string>>> items;
  std::vector<std::string> missing;
  model::Fidelity fidelity;
};

// Flattens the snapshot into the form of Expected so that one comparison covers number, order and
// contents. The ASSERT returns from this helper only; the calling test goes on.
void expect_plan(const std::expected<Snapshot, std::string>& got, const Expected& want, const char* what) {
  ASSERT_TRUE(got.has_value()) << what << ": " << got.error();
  std::vector<std::vector<std::pair<std::string, std::string>>> items;
  for (const auto& i : got->items) {
    // Added before the flavors are copied, so an item that lost its formats still keeps its place.
    items.emplace_back();
    for (const auto& f : i.flavors) items.back().emplace_back(f.type, f.bytes);
  }
  EXPECT_EQ(items, want.items) << what;
  EXPECT_EQ(got->missing_types, want.missing) << what;
  EXPECT_EQ(got->fidelity, want.fidelity) << what;
}

TEST_F(RootFixture, ResolveSnapshotTable) {
  // The sizes matter: "html" is 8 bytes, "long" is 9 and "png" is 7. Recording 8 for "long" is
  // what makes the length check fail.
  put("html", "<b>x</b>");
  put("long", "<b>x</b>+");
  put("png", "PNGDATA");
  // Maps asset ids to paths relative to the root. "gone" has an entry but no file, which differs
  // from an id without an entry; both end up as missing types.
  const std::map<std::string, std::string> assets = {
      {"h", "copies/c1/html"}, {"l", "copies/c1/long"}, {"p", "copies/c1/png"}, {"gone", "copies/c1/nothing"}};
  // Leaving out `local` models a record whose asset entries were removed while the rich content
  // still refers to them.
  const auto with = [&](cm::RichClipboardContent r, std::optional<std::string> text = std::nullopt,
                        std::map<std::string, std::string> local = {}) {
    model::ClipboardContent c;
    c.rich_content = std::move(r);
    c.text = std::move(text);
    c.local_assets = std::move(local);
    return c;
  };
  const auto html = native("h", 8);
  const auto P = model::Fidelity::PartialFormats;
  const auto O = model::Fidelity::OriginalFormats;

  struct Case {
    const char* what;
    model::ClipboardContent content;
    model::ReplayMode mode;
    std::optional<Expected> plan;
    const char* error;
  };
  // Text mode uses the text alone and fails without one, even if rich formats exist. In original
  // mode a lost file or entry makes its type missing and the fidelity partial. If no captured
  // format can be loaded, the text stands in for it, and without text there is nothing to copy;
  // formats recorded as unavailable from the start instead give a plan with empty items. A wrong
  // length, a path outside the root or an invalid record is an error, and text does not stand in
  // for it.
  const Case cases[] = {
      {"text mode ignores rich content", with(rich({item({captured("public.html", "h")})}, {html}), "t", assets),
       model::ReplayMode::Text, Expected{{{{"public.utf8-plain-text", "t"}}}, {}, model::Fidelity::Plain}, nullptr},
      {"text mode without text", with(rich({item({captured("public.html", "h")})}, {html}), {}, assets),
       model::ReplayMode::Text, {}, "No text content to copy"},
      {"plain text", model::ClipboardContent{.text = "t"}, model::ReplayMode::Original,
       Expected{{{{"public.utf8-plain-text", "t"}}}, {}, model::Fidelity::Plain}, nullptr},
      {"nothing", model::ClipboardContent{}, model::ReplayMode::Original, {}, "No content to copy"},
      {"file in place", with(rich({item({captured("public.html", "h")})}, {html}), "t", assets),
       model::ReplayMode::Original, Expected{{{{"public.html", "<b>x</b>"}}}, {}, O}, nullptr},
      {"entry removed, text present", with(rich({item({captured("public.html", "h")})}, {html}), "t"),
       model::ReplayMode::Original, Expected{{{{"public.utf8-plain-text", "t"}}}, {"public.html"}, P}, nullptr},
      {"entry removed, no text", with(rich({item({captured("public.html", "h")})}, {html})),
       model::ReplayMode::Original, {}, "No content to copy"},
      {"file missing lowers fidelity",
       with(rich({item({captured("public.html", "h"), captured("public.png", "gone")})}, {html, native("gone", 3)}),
            {}, assets),
       model::ReplayMode::Original, Expected{{{{"public.html", "<b>x</b>"}}}, {"public.png"}, P}, nullptr},
      {"second item empty",
       with(rich({item({captured("public.html", "h")}), item({unavailable("public.rtf")})}, {html}), {}, assets),
       model::ReplayMode::Original, Expected{{{{"public.html", "<b>x</b>"}}, {}}, {"public.rtf"}, P}, nullptr},
      {"every format unavailable", with(rich({item({unavailable("a")}), item({unavailable("b")})}, {})),
       model::ReplayMode::Original, Expected{{{}, {}}, {"a", "b"}, P}, nullptr},
      {"one byte too long", with(rich({item({captured("public.html", "l")})}, {native("l", 8)}), {}, assets),
       model::ReplayMode::Original, {}, "Captured asset public.html has an invalid byte length"},
      {"validation first", with(rich({}, {}), "t", assets), model::ReplayMode::Original, {},
       "Invalid rich clipboard item count"},
      {"a path that leaves the root",
       with(rich({item({captured("public.html", "h")})}, {html}), {}, {{"h", "../outside"}}),
       model::ReplayMode::Original, {}, "Invalid local asset path: ../outside"},
      {"order of flavors and items kept",
       with(rich({item({captured("public.html", "h"), captured("public.png", "p")})}, {html, native("p", 7)}), {},
            assets),
       model::ReplayMode::Original, Expected{{{{"public.html", "<b>x</b>"}, {"public.png", "PNGDATA"}}}, {}, O},
       nullptr},
  };
  for (const auto& c : cases) {
    auto got = replay::resolve_snapshot(c.content, c.mode, root);
    // Rows with a plan leave `error` null, so the plan has to decide which branch runs.
    if (c.plan) {
      expect_plan(got, *c.plan, c.what);
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

TEST_F(RootFixture, AnUnreadableAssetIsAFailureNotAMissingType) {
  // A folder where the file should be opens, but reads fail.
  fs::create_directories(root / "copies" / "c1" / "dir");
  model::ClipboardContent c;
  // The size reported for a folder depends on the file system. If it is not 4096, the length check
  // refuses first; if it is, the read itself fails. Both messages are accepted for that reason.
  c.rich_content = rich({item({captured("public.html", "h")})}, {native("h", 4096)});
  c.local_assets = {{"h", "copies/c1/dir"}};
  auto got = replay::resolve_snapshot(c, model::ReplayMode::Original, root);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Captured asset public.html has an invalid byte length") ||
              got.error().starts_with("Failed reading captured asset public.html: "))
      << got.error();
}

// The resolver turns local asset values into paths, so this variant needs no clipboard root.
TEST(ResolveSnapshotWith, GoesThroughTheGivenResolver) {
  TempDir dir;
  write_file(dir.path / "x", "abc");
  model::ClipboardContent c;
  c.rich_content = rich({item({captured("public.utf8-plain-text", "a")})}, {native("a", 3)});
  c.local_assets = {{"a", "whatever"}};
  std::vector<std::string> asked;
  auto got = replay::resolve_snapshot_with(c, model::ReplayMode::Original, [&](std::string_view v) {
    // Records the values passed in, to prove that the stored one arrives unchanged and that a
    // single asset is resolved once.
    asked.emplace_back(v);
    return std::expected<fs::path, std::string>(dir.path / "x");
  });
  expect_plan(got, Expected{{{{"public.utf8-plain-text", "abc"}}}, {}, model::Fidelity::OriginalFormats}, "resolver");
  EXPECT_EQ(asked, std::vector<std::string>{"whatever"});
}

// A file whose size says nothing about its contents, as one that grows
// after its size was taken: the read must notice.
TEST(ResolveSnapshotWith, AFileThatGrowsWhileReadIsRefused) {
  model::ClipboardContent c;
  // Linux reports size 0 for files under /proc, though reading them yields bytes. The recorded
  // length of 0 therefore passes the size comparison, and the refusal has to come from the read
  // finding more data than expected.
  c.rich_content = rich({item({captured("public.html", "a")})}, {native("a", 0)});
  c.local_assets = {{"a", "status"}};
  auto got = replay::resolve_snapshot_with(c, model::ReplayMode::Original, [](std::string_view) {
    return std::expected<fs::path, std::string>("/proc/self/status");
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Captured asset public.html changed while reading");
}

// plan_save chooses what to store and reads no file: the asset paths in these cases need not
// exist.
TEST(PlanSave, Table) {
  const auto with_rich = [](cm::RichClipboardContent r, std::map<std::string, std::string> local) {
    model::ClipboardContent c;
    c.rich_content = std::move(r);
    c.local_assets = std::move(local);
    return c;
  };
  struct Case {
    const char* what;
    model::ClipboardContent content;
    std::optional<save::SavePlan> plan;
    const char* error;
  };
  // Text comes before the image, and the preview of a rich record serves when neither is set. An
  // "item:" handle needs exactly one slash between two valid ids. The https scheme is matched in
  // lower case. In the preview row the first item has no images, so "p" of the second item is
  // taken; "q" comes first in the asset list, which shows that the item's order decides. The
  // length 5 comes from the asset's record, and the path from localAssets.
  const Case cases[] = {
      {"text wins over image", {.text = "t", .image = "https://x/y.png"}, save::Text{"t"}, nullptr},
      {"local image", {.image = "item:c1/a1"}, save::LocalImage{"item:c1/a1"}, nullptr},
      {"local image without slash", {.image = "item:c1"}, {}, "Invalid local image handle"},
      {"local image with two slashes", {.image = "item:c1/a/b"}, {}, "Invalid local image handle"},
      {"local image with bad copy id", {.image = "item:./a"}, {}, "Invalid local image handle"},
      {"remote image", {.image = "https://bucket/x.png"}, save::RemoteImage{"https://bucket/x.png"}, nullptr},
      {"plain http", {.image = "http://bucket/x.png"}, {}, "Invalid image URL: must be HTTPS"},
      {"upper-case scheme", {.image = "HTTPS://bucket/x.png"}, {}, "Invalid image URL: must be HTTPS"},
      {"unresolved", {.image = "asset:abc"}, {}, "Image reference was not resolved to a readable URL before the call"},
      {"preview", with_rich(rich({item({}), item({}, {"p", "q"})}, {preview("q", 2), preview("p", 5)}),
                            {{"p", "copies/c1/p"}}),
       save::LocalPreview{"copies/c1/p", 5}, nullptr},
      {"first image names a native asset", with_rich(rich({item({}, {"a1"})}, {native("a1", 5)}), {{"a1", "x"}}), {},
       "Invalid preview asset"},
      {"preview too large", with_rich(rich({item({}, {"p"})}, {preview("p", 8'388'609)}), {{"p", "x"}}), {},
       "Preview asset exceeds the size limit"},
      {"preview without its file", with_rich(rich({item({}, {"p"})}, {preview("p", 1)}), {}), {},
       "Missing local preview asset"},
      {"rich without images", with_rich(rich({item({})}, {}), {}), {}, "No content to save"},
      {"nothing", {}, {}, "No content to save"},
  };
  for (const auto& c : cases) {
    auto got = save::plan_save(c.content);
    if (c.plan) {
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
      // The plan is a variant, so equality covers the kind of plan as well as its contents; a
      // LocalImage does not equal a RemoteImage with the same string.
      EXPECT_EQ(*got, *c.plan) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

}  // namespace
