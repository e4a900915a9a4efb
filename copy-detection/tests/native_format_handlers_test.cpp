// What each handler recognises and what it fills in, on real images and a
// real asset folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tandrill/base/base64.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/registry.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace {

namespace nf = tandrill::copy_detection::services::native_format;
namespace model = tandrill::copy_detection::model;
namespace b64 = tandrill::base::base64;
using namespace tandrill::copy_detection::testing;
using nf::contract::CaptureContext;
using nf::contract::NativeFlavor;

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid across tests. An unknown id throws, which makes a misspelt id fail the test instead
// of passing unnoticed.
const nf::contract::FormatHandler& handler(std::string_view id) {
  static const auto all = nf::registry::builtin_handlers();
  for (const auto& h : all) {
    if (h->id() == id) return *h;
  }
  throw std::logic_error("no handler " + std::string(id));
}

NativeFlavor flavor(std::string type, std::optional<std::string> data, bool excluded = false) {
  return NativeFlavor{std::move(type), std::move(data), excluded};
}

// A context wired to a fresh temporary folder, one for each case. The folder lives as long as this
// object, so saved files can be read back after the run.
struct Capture {
  TempDir dir;
  CaptureContext context;
  explicit Capture(std::vector<NativeFlavor> formats) {
    context.formats = std::move(formats);
    context.asset_folder = dir.path;
  }
  // Goes straight to the handler's capture without asking matches, so a test can give a handler
  // formats it would not have claimed.
  void run(std::string_view id) { handler(id).capture(context); }
  // The asset id doubles as the file name inside the folder.
  std::string asset_bytes(const std::string& id) const { return read_file(dir.path / id); }
};

// ---------------------------------------------------------------------------
// matches

TEST(Matches, EachHandlerOnAPositiveAndANegativeOffer) {
  // The two scenes differ only in the top-level type member. Under text/plain that member decides
  // whether the content counts as a drawing.
  const std::string scene = R"({"type":"excalidraw","elements":[{"id":"a","type":"line"}]})";
  const std::string untyped_scene = R"({"elements":[{"id":"a","type":"line"}]})";
  struct Case {
    const char* id;
    const char* name;
    std::vector<NativeFlavor> formats;
    bool match;
  };
  // The rows fix what each handler looks at. The image, html, rtf, office and figma rows depend on
  // the type name alone, so a match needs no data and data such as "rtf" under public.html does
  // not help. The tsv-table rows depend on the data alone, even that of an excluded format. The
  // excalidraw rows show either one can be enough.
  const Case cases[] = {
      {"plain-text", "public.utf16-external-plain-text", {flavor("public.utf16-external-plain-text", "")}, true},
      {"plain-text", "a near name", {flavor("public.utf8-plain-text-x", "a"), flavor("text/plain", "a")}, false},
      {"image", "public.png", {flavor("public.png", std::nullopt)}, true},
      {"image", "html", {flavor("public.html", "<img>")}, false},
      {"html", "public.html exactly", {flavor("public.rtf", ""), flavor("public.html", std::nullopt)}, true},
      {"html", "case differs", {flavor("Public.HTML", "<b>")}, false},
      {"rtf", "rtf inside a type in capitals", {flavor("COM.APPLE.FLAT-RTFD", std::nullopt)}, true},
      {"rtf", "no rtf", {flavor("public.html", "rtf")}, false},
      {"tsv-table", "a tab in an excluded format's data", {flavor("x", "a\tb", true)}, true},
      {"tsv-table", "a tab only in a type name", {flavor("a\tb", "ab"), flavor("c", std::nullopt)}, false},
      {"excalidraw", "the type name", {flavor("application/x-ExcaliDraw", std::nullopt)}, true},
      {"excalidraw", "a scene under text/plain with a type member", {flavor("text/plain", scene)}, true},
      {"excalidraw", "a scene under text/plain without one", {flavor("text/plain", untyped_scene)}, false},
      {"office-word", "a prefix", {flavor("Com.Microsoft.Word.Doc", std::nullopt)}, true},
      {"office-word", "not as a prefix", {flavor("x.com.microsoft.word", std::nullopt)}, false},
      {"office-excel", "a prefix", {flavor("com.microsoft.EXCEL.xls", std::nullopt)}, true},
      {"office-excel", "not as a prefix", {flavor("public.com.microsoft.excel", std::nullopt)}, false},
      {"figma", "figma anywhere", {flavor("com.FIGMA.clipboard", std::nullopt)}, true},
      {"figma", "no figma", {flavor("com.figm", "figma")}, false},
  };
  // The list of type names is taken from the same formats, so the two arguments describe one
  // offer, in the same order.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + ": " + c.name);
    std::vector<std::string> types;
    for (const auto& f : c.formats) types.push_back(f.type);
    EXPECT_EQ(handler(c.id).matches(types, c.formats), c.match);
  }
}

// ---------------------------------------------------------------------------
// plain-text

TEST(PlainTextCapture, FirstDecodableFormatWins) {
  // "h", U+00E9, a lone high surrogate, "!" in UTF-16 LE.
  const std::string utf16("h\0\xe9\0\x00\xd8!\0", 8);
  struct Case {
    const char* name;
    std::vector<NativeFlavor> formats;
    std::optional<std::string> text;
  };
  // Formats are tried in the order offered, and one that is excluded, empty of data or undecodable
  // passes the turn on. In the surrogate row the unit 0xD800 is followed by 0x0021, which cannot
  // complete a pair, so it becomes U+FFFD, written EF BF BD, and the "!" survives. The three-byte
  // UTF-16 format has half a unit left over and is refused whole, not cut to "a".
  const Case cases[] = {
      {"UTF-8", {flavor("public.utf8-plain-text", "caf\xc3\xa9")}, "caf\xc3\xa9"},
      {"UTF-16 LE with a lone surrogate", {flavor("public.utf16-plain-text", utf16)}, "h\xc3\xa9\xef\xbf\xbd!"},
      {"an odd-length UTF-16 format gives way",
       {flavor("public.utf16-plain-text", std::string("a\0b", 3)), flavor("NSStringPboardType", "next")},
       "next"},
      {"excluded formats are skipped",
       {flavor("public.text", "secret", true), flavor("public.utf16-external-plain-text", std::string("o\0k\0", 4))},
       "ok"},
      {"formats without data are skipped", {flavor("public.text", std::nullopt), flavor("public.text", "b")}, "b"},
      {"invalid UTF-8 gives way", {flavor("public.text", "\xc3("), flavor("public.text", "fine")}, "fine"},
      {"other types are not text", {flavor("text/plain", "plain"), flavor("public.html", "<p>")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap(c.formats);
    // The draft starts with a text, so a row without an expected text proves that the handler
    // leaves the old one in place instead of clearing it.
    cap.context.draft.text = "earlier";
    cap.run("plain-text");
    EXPECT_EQ(cap.context.draft.text, c.text.value_or("earlier"));
  }
}

// ---------------------------------------------------------------------------
// image

TEST(ImageCapture, SameDataUnderTwoTypesGivesOnePreview) {
  // The width and height differ, so swapped dimensions would show in the pixel comparison.
  const auto png = make_png(5, 3);
  // The first two formats hold equal bytes under different names. The handler compares data, not
  // names, so the second one is not decoded and saved again.
  Capture cap({flavor("public.png", png), flavor("image/png", png), flavor("public.utf8-plain-text", "text")});
  cap.run("image");
  ASSERT_EQ(cap.context.draft.images.size(), 1u);
  ASSERT_EQ(cap.context.assets.size(), 1u);
  const auto& asset = cap.context.assets[0];
  EXPECT_EQ(asset.id, cap.context.draft.images[0]);
  EXPECT_TRUE(tandrill::base::ids::is_id(asset.id));
  EXPECT_EQ(asset.kind, model::AssetKind::Preview);
  EXPECT_EQ(asset.content_type, "image/png");
  // The recorded length and the running total are checked against the file on disk, not against
  // the offered PNG, because the preview is encoded afresh and may differ in size.
  const auto saved = cap.asset_bytes(asset.id);
  EXPECT_EQ(asset.byte_length, saved.size());
  EXPECT_EQ(cap.context.asset_bytes, saved.size());
  EXPECT_EQ(cap.context.asset_files, (std::map<std::string, std::string>{{asset.id, asset.id}}));
  EXPECT_EQ(png_pixels(saved), rgba_pattern(5, 3));
  // Every offered data was tried once, the text included.
  EXPECT_EQ(cap.context.draft.seen_image_data, (std::vector<std::string>{png, "text"}));
}

TEST(ImageCapture, AJpegGivesAPngPreviewOfTheSameSize) {
  // The sizes are odd and unequal, so rounding to a block size or swapping the sides would be
  // noticed.
  Capture cap({flavor("public.jpeg", make_jpeg(21, 13))});
  cap.run("image");
  ASSERT_EQ(cap.context.draft.images.size(), 1u);
  const auto info = png_header(cap.asset_bytes(cap.context.draft.images[0]));
  EXPECT_EQ(info.width, 21u);
  EXPECT_EQ(info.height, 13u);
}

TEST(ImageCapture, ExcludedUndecodableAndNotFittingFormatsGiveNothing) {
  // Three separate reasons to give nothing: the format is excluded although its image is good, the
  // data does not decode, and there is no data.
  Capture cap({flavor("public.png", make_png(2, 2), true), flavor("public.tiff", "II*\0"),
               flavor("public.png", std::nullopt)});
  cap.run("image");
  EXPECT_TRUE(cap.context.draft.images.empty());
  EXPECT_TRUE(cap.context.assets.empty());

  // A preview that no longer fits is skipped silently.
  Capture full({flavor("public.png", make_png(2, 2))});
  // With the total already at the limit there is no room for even one byte. Running out of room is
  // not treated as an error here, unlike the failed write in the next test.
  full.context.asset_bytes = nf::shared::kMaxTotalAssetBytes;
  full.run("image");
  EXPECT_TRUE(full.context.draft.images.empty());
  EXPECT_FALSE(full.context.last_error.has_value());
}

TEST(ImageCapture, AFailingSaveSetsTheLastErrorAndRecordsNothing) {
  Capture cap({flavor("public.png", make_png(2, 2))});
  // The folder is not created beforehand and the save does not create it either, so opening the
  // file fails with the system's "No such file or directory".
  cap.context.asset_folder = cap.dir.path / "missing";
  cap.run("image");
  EXPECT_TRUE(cap.context.draft.images.empty());
  EXPECT_TRUE(cap.context.assets.empty());
  ASSERT_TRUE(cap.context.last_error.has_value());
  EXPECT_EQ(*cap.context.last_error, "Unable to stage clipboard asset: No such file or directory");
}

// ---------------------------------------------------------------------------
// html

std::string data_uri(const std::string& bytes) { return "data:image/png;base64," + b64::encode(bytes); }

TEST(HtmlCapture, InlineImagesBecomeAssetReferences) {
  const auto png = make_png(3, 3);
  // Asset ids are fresh on each run, so they are matched by shape: 21 characters of the URL-safe
  // alphabet. The word "unavailable" has only 11, so the placeholder is left as it is and can be
  // compared literally.
  const std::regex asset_ref("tandrill-asset:[A-Za-z0-9_-]{21}");
  struct Case {
    const char* name;
    std::string html;
    // The expected text, with "@" standing for a fresh asset reference.
    std::string want;
    std::size_t assets;
  };
  // A quoted data URI is replaced up to its matching quote, and one that cannot be used becomes
  // the unavailable reference. Without a quote before it or a closing one after it, the text stays
  // untouched. In the last row the closing quote of "x" counts as the opening one, so the URI ends
  // at the quote after AAAA. Those four symbols decode to three zero bytes, which are no image.
  const Case cases[] = {
      {"double quotes kept", "<p><img src=\"" + data_uri(png) + "\"></p>", "<p><img src=\"@\"></p>", 1},
      {"single quotes kept", "<img src='" + data_uri(png) + "' alt=x>", "<img src='@' alt=x>", 1},
      {"two images", "<img src=\"" + data_uri(png) + "\"><img src='" + data_uri(png) + "'>",
       "<img src=\"@\"><img src='@'>", 2},
      {"no ;base64,", "<img src=\"data:image/png," + b64::encode(png) + "\">",
       "<img src=\"tandrill-asset:unavailable\">", 0},
      {"bad padding", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
       "<img src=\"tandrill-asset:unavailable\">", 0},
      {"not an image", "<img src=\"data:image/png;base64," + b64::encode("hello") + "\">",
       "<img src=\"tandrill-asset:unavailable\">", 0},
      {"more than 8 MiB decoded", "<img src=\"data:image/png;base64," + b64::encode(std::string(8'388'609, 'a')) + "\">",
       "<img src=\"tandrill-asset:unavailable\">", 0},
      {"no quote before", "see data:image/png;base64,AAAA here", "see data:image/png;base64,AAAA here", 0},
      {"no closing quote", "<img src=\"" + data_uri(png), "<img src=\"" + data_uri(png), 0},
      // The nearest quote before the second URI is the first one's closing quote.
      {"the nearest quote decides", "a=\"x\" data:image/png;base64,AAAA\" tail",
       "a=\"x\" tandrill-asset:unavailable\" tail", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap({flavor("public.html", c.html)});
    cap.run("html");
    ASSERT_TRUE(cap.context.draft.html.has_value());
    const std::string got = std::regex_replace(*cap.context.draft.html, asset_ref, "@");
    EXPECT_EQ(got, c.want);
    // The row with two equal images expects two assets: unlike the image handler, this one saves
    // each occurrence separately.
    EXPECT_EQ(cap.context.draft.images.size(), c.assets);
    EXPECT_EQ(cap.context.assets.size(), c.assets);
    // Each recorded id must be referred to in the text and must name a readable file, so neither
    // side can refer to something the other lacks.
    for (const auto& id : cap.context.draft.images) {
      EXPECT_NE(cap.context.draft.html->find("tandrill-asset:" + id), std::string::npos);
      EXPECT_EQ(png_header(cap.asset_bytes(id)).width, 3u);
    }
  }
}

TEST(HtmlCapture, SourceFormatRules) {
  struct Case {
    const char* name;
    std::vector<NativeFlavor> formats;
    std::optional<std::string> html;
  };
  // Only excluded formats are passed over. The first remaining public.html is final: if it has no
  // data or is not valid UTF-8 the search ends, although a good one follows. The plain-text
  // handler would go on to the next format.
  const Case cases[] = {
      {"the first public.html not excluded", {flavor("public.html", "<a>", true), flavor("public.html", "<b>")}, "<b>"},
      {"no data stops", {flavor("public.html", std::nullopt), flavor("public.html", "<b>")}, std::nullopt},
      {"invalid UTF-8 stops", {flavor("public.html", "<\xff>"), flavor("public.html", "<b>")}, std::nullopt},
      {"other types are ignored", {flavor("text/html", "<b>")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap(c.formats);
    cap.run("html");
    EXPECT_EQ(cap.context.draft.html, c.html);
  }
}

TEST(HtmlCapture, AFailingSaveGivesUnavailableAndSetsTheLastError) {
  Capture cap({flavor("public.html", "<img src=\"" + data_uri(make_png(2, 2)) + "\">")});
  // The image itself is good, so the write into a folder that does not exist is the only thing
  // that can fail.
  cap.context.asset_folder = cap.dir.path / "gone";
  cap.run("html");
  // The HTML is still delivered when an image cannot be saved. The reference becomes the
  // placeholder, so no data URI is left behind, and the failure is reported through the last
  // error.
  EXPECT_EQ(cap.context.draft.html, "<img src=\"tandrill-asset:unavailable\">");
  EXPECT_TRUE(cap.context.draft.images.empty());
  ASSERT_TRUE(cap.context.last_error);
  EXPECT_TRUE(cap.context.last_error->starts_with("Unable to stage clipboard asset: "));
}

// ---------------------------------------------------------------------------
// excalidraw

TEST(ExcalidrawCapture, StructureTextAndFiles) {
  const auto png = make_png(4, 2);
  const std::string url = data_uri(png);
  // Keys are deliberately out of order at several levels, and the elements cover a shared file, a
  // deleted element with a file of its own, and two malformed data URLs.
  const std::string scene = R"({"type":"excalidraw","version":2,"elements":[)"
                            R"({"type":"image","id":"i1","fileId":"f1","z":1.5,"a":{"y":1,"b":2}},)"
                            R"({"type":"rect","id":"gone","isDeleted":true,"fileId":"f2"},)"
                            R"({"type":"image","id":"i2","fileId":"f1","isDeleted":false},)"
                            R"({"type":"image","id":"i3","fileId":"f3"},)"
                            R"({"type":"image","id":"i4","fileId":"f4"}],)"
                            R"("files":{"f1":{"dataURL":")" + url + R"("},"f2":{"dataURL":")" + url +
                            R"("},"f3":{"dataURL":"image/png;base64,AAAA"},"f4":{"dataURL":"data:image/png;base64"}},)"
                            R"("appState":{"zoom":1,"bg":"#fff"}})";
  // The first format does not parse as a scene and the second is excluded although its content is
  // good, so the drawing has to come from the third.
  Capture cap({flavor("text/plain", "not a scene"), flavor("excalidraw/clipboard", scene, true),
               flavor("text/plain", scene)});
  cap.run("excalidraw");

  ASSERT_TRUE(cap.context.draft.structure.has_value());
  const auto& drawing = std::get<model::ClipboardStructure::Excalidraw>(cap.context.draft.structure->value);
  std::vector<std::string> written;
  // Elements are compared as written JSON, which sorts the keys at each level: "z" before "a" in
  // the input comes out after it, and the nested "y" and "b" change places.
  for (const auto& e : drawing.elements) written.push_back(tandrill::base::json::write(e));
  // The element with isDeleted true is gone, while the one with isDeleted false stays and keeps
  // that member. Elements whose files cannot be used stay as well.
  EXPECT_EQ(written, (std::vector<std::string>{
                         R"({"a":{"b":2,"y":1},"fileId":"f1","id":"i1","type":"image","z":1.5})",
                         R"({"fileId":"f1","id":"i2","isDeleted":false,"type":"image"})",
                         R"({"fileId":"f3","id":"i3","type":"image"})",
                         R"({"fileId":"f4","id":"i4","type":"image"})",
                     }));

  ASSERT_TRUE(cap.context.draft.text.has_value());
  // The text leaves out the files member, so the base64 image data does not end up in the draft's
  // text.
  EXPECT_EQ(cap.context.draft.text->find("\"files\""), std::string::npos);
  // The start and the end are checked separately: the top-level keys come out sorted as appState,
  // elements, type, version, and the other members of the scene are kept.
  EXPECT_TRUE(cap.context.draft.text->starts_with(
      R"({"appState":{"bg":"#fff","zoom":1},"elements":[{"a":{"b":2,"y":1},"fileId":"f1",)"))
      << *cap.context.draft.text;
  EXPECT_TRUE(cap.context.draft.text->ends_with(R"(],"type":"excalidraw","version":2})")) << *cap.context.draft.text;

  // f1 twice gives one asset; the deleted element's f2 counts; f3 lacks the
  // prefix and f4 the comma.
  ASSERT_EQ(cap.context.draft.images.size(), 2u);
  // The width of 4 shows that both assets hold the decoded PNG.
  for (const auto& id : cap.context.draft.images) EXPECT_EQ(png_header(cap.asset_bytes(id)).width, 4u);
}

TEST(ExcalidrawCapture, FilesThatAreSkipped) {
  const auto png = make_png(2, 2);
  struct Case {
    const char* name;
    std::string files;
  };
  // Each value goes into the scene as the files member, and each breaks one step of the way from
  // the element's fileId to an image: the container, the lookup, the entry, its dataURL, the
  // base64, and finally the decoding. "AAA" fails because three symbols lack their padding.
  const Case cases[] = {
      {"files not an object", R"([1])"},
      {"no such file", R"({"other":{"dataURL":")" + data_uri(png) + R"("}})"},
      {"dataURL not a string", R"({"f":{"dataURL":1}})"},
      {"a file that is not an object", R"({"f":"data:image/png;base64,AAAA"})"},
      {"bad base64", R"({"f":{"dataURL":"data:image/png;base64,AAA"}})"},
      {"not an image", R"({"f":{"dataURL":"data:image/png;base64,)" + b64::encode("text") + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scene = R"({"type":"excalidraw","elements":[{"type":"image","id":"x","fileId":"f"}],"files":)" +
                              c.files + "}";
    Capture cap({flavor("text/plain", scene)});
    cap.run("excalidraw");
    // A file that cannot be used costs only its image. The drawing is still recorded.
    EXPECT_TRUE(cap.context.draft.structure.has_value());
    EXPECT_TRUE(cap.context.draft.images.empty());
    EXPECT_TRUE(cap.context.assets.empty());
  }
}

TEST(ExcalidrawCapture, NoSceneLeavesTheDraftAlone) {
  // A type name can be enough for matches, but capture also needs a usable scene. The first format
  // has the name but no top-level type and an element with a numeric id; the second is valid JSON
  // but an array.
  Capture cap({flavor("excalidraw", R"({"elements":[{"id":1}]})"), flavor("text/plain", "[]")});
  cap.context.draft.text = "kept";
  cap.run("excalidraw");
  EXPECT_EQ(cap.context.draft.text, "kept");
  EXPECT_FALSE(cap.context.draft.structure.has_value());
}

// ---------------------------------------------------------------------------
// handlers without a capture

TEST(CaptureLessHandlers, LeaveTheContextUnchanged) {
  // The formats include something that each of the five ids recognises, so an unchanged context
  // shows that the capture does nothing, not that it found nothing to work on.
  const std::vector<NativeFlavor> formats = {
      flavor("public.rtf", "{\\rtf1 a\tb}"), flavor("com.microsoft.word.doc", "doc"),
      flavor("com.microsoft.excel.xls", "a\tb\n"), flavor("com.figma.clipboard", "fig"),
      flavor("public.png", make_png(2, 2)), flavor("public.utf8-plain-text", "a\tb")};
  for (const char* id : {"rtf", "tsv-table", "office-word", "office-excel", "figma"}) {
    SCOPED_TRACE(id);
    Capture cap(formats);
    cap.context.draft.text = "t";
    // Text and error are set beforehand, so clearing either one would show up as a change too.
    cap.context.last_error = "before";
    const CaptureContext before = cap.context;
    cap.run(id);
    EXPECT_EQ(cap.context, before);
    // A file written without being recorded would not show in the context, so the folder is
    // checked as well.
    EXPECT_TRUE(std::filesystem::is_empty(cap.dir.path));
  }
}

// ---------------------------------------------------------------------------
// save_asset and decode_plain_text

struct Store {
  TempDir dir;
  std::vector<model::ClipboardAsset> assets;
  std::map<std::string, std::string> files;
  std::uint64_t total = 0;
  // Returns the new asset's id, or the error text. The lists and the total are passed by name from
  // this object, so their state carries over to the checks after the call.
  std::expected<std::string, std::string> save(std::string_view bytes) {
    return nf::shared::save_asset(dir.path, assets, files, model::AssetKind::Preview, "image/png", bytes, total);
  }
};

TEST(SaveAsset, SizeCountAndTotalBoundaries) {
  struct Case {
    const char* name;
    std::size_t existing;         // assets already recorded
    std::uint64_t total;          // bytes already recorded
    std::size_t size;             // bytes of the new asset
    bool saved;
  };
  // The total limit of 33,554,432 is four assets of 8,388,608 bytes, so three recorded ones leave
  // room for exactly one more. Starting one byte higher, at 25,165,825, the sum is 33,554,433 and
  // the save is refused. With the total already past the limit, the room left must count as zero:
  // an unsigned 33,554,432 - 33,554,433 would wrap to a huge number and let the extra byte in. An
  // empty asset needs no room, so it passes.
  const Case cases[] = {
      {"8,388,608 bytes", 0, 0, 8'388'608, true},
      {"one byte more", 0, 0, 8'388'609, false},
      {"the 128th asset", 127, 0, 1, true},
      {"a 129th asset", 128, 0, 1, false},
      {"up to the 32 MiB total", 3, 33'554'432 - 8'388'608, 8'388'608, true},
      {"one byte past the total", 3, 33'554'432 - 8'388'607, 8'388'608, false},
      {"a total already past the limit", 1, 33'554'433, 1, false},
      {"nothing more past the limit", 1, 33'554'433, 0, true},
      {"an empty asset at the exact total", 4, 33'554'432, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    // Blank records are enough, because here only their number matters. The total is set apart
    // from them and need not agree with their lengths.
    s.assets.resize(c.existing);
    s.total = c.total;
    const auto r = s.save(std::string(c.size, 'x'));
    ASSERT_EQ(r.has_value(), c.saved) << (r ? *r : r.error());
    if (c.saved) {
      EXPECT_EQ(s.assets.size(), c.existing + 1);
      EXPECT_EQ(s.assets.back(), (model::ClipboardAsset{*r, model::AssetKind::Preview, "image/png", c.size}));
      EXPECT_EQ(s.total, c.total + c.size);
      EXPECT_EQ(s.files.at(*r), *r);
      EXPECT_EQ(std::filesystem::file_size(s.dir.path / *r), c.size);
      EXPECT_EQ(mode_of(s.dir.path / *r), 0600);
    } else {
      // Size, count and total share one message, so a caller cannot tell from it which limit was
      // reached.
      EXPECT_EQ(r.error(), "Clipboard asset limit exceeded");
      // A refused save must leave no trace: no record, no change to the total and no file in the
      // folder.
      EXPECT_EQ(s.assets.size(), c.existing);
      EXPECT_EQ(s.total, c.total);
      EXPECT_TRUE(std::filesystem::is_empty(s.dir.path));
    }
  }
}

TEST(SaveAsset, AnUnwritableFolderRecordsNothing) {
  Store s;
  const auto folder = s.dir.path / "ro";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes anywhere; a file in the way fails for everyone
  // For root the target is an ordinary file instead of a folder, so creating something beneath it
  // fails whatever the permissions.
  const auto target = root ? s.dir.path / "file" : folder;
  if (root) std::ofstream(target) << "x";
  const auto r = nf::shared::save_asset(target, s.assets, s.files, model::AssetKind::Native, "x/y", "abc", s.total);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Unable to stage clipboard asset: ")) << r.error();
  // The reason from the system differs between the two ways of failing, so the test asks only that
  // some text follows the prefix.
  EXPECT_GT(r.error().size(), std::string_view("Unable to stage clipboard asset: ").size());
  // Records and total may change only once the write has succeeded; otherwise the draft would
  // refer to a file that is not there.
  EXPECT_TRUE(s.assets.empty());
  EXPECT_TRUE(s.files.empty());
  EXPECT_EQ(s.total, 0u);
}

TEST(SaveAsset, ModeIs0600WhateverTheUmask) {
  Store s;
  // With a mask of 0 nothing is taken away from the mode, so 0600 has to come from the save
  // itself. The mask belongs to the whole process, so it is put back before the assertions, which
  // can leave the test early.
  const mode_t old = ::umask(0);
  const auto r = s.save("bytes");
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(s.dir.path / *r), 0600);
}

TEST(DecodePlainText, ByTypeName) {
  struct Case {
    const char* type;
    std::string bytes;
    std::optional<std::string> text;
  };
  // The bytes 3D D8 00 DE are the units 0xD83D and 0xDE00, a pair that gives U+1F600, in UTF-8 F0
  // 9F 98 80. A low surrogate on its own becomes U+FFFD, while the same kind of error in UTF-8
  // refuses the whole text. Empty data gives an empty text, which is not the same as no text. Type
  // names are compared exactly, with case.
  const Case cases[] = {
      {"public.text", "a", "a"},
      {"NSStringPboardType", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"public.utf8-plain-text", "\xed\xa0\x80", std::nullopt},  // an encoded surrogate is not UTF-8
      {"public.utf16-plain-text", std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
      {"public.utf16-plain-text", std::string("\x00\xdc", 2), "\xef\xbf\xbd"},
      {"public.utf16-external-plain-text", "abc", std::nullopt},
      {"public.utf16-external-plain-text", "", ""},
      {"text/plain", "a", std::nullopt},
      {"public.TEXT", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(nf::shared::decode_plain_text(c.type, c.bytes), c.text);
  }
}

}  // namespace
