/*
 * Pins the rules by which copied files become a stored capture. URI list text is turned into
 * paths, names are cleaned and made distinct, and stage_files copies what it accepts into a
 * private folder under a root, counting what it refuses by reason. capture_from_parts then joins
 * that outcome with text, image and source app, or yields nothing. Pure functions are checked with
 * tables, staging with real files in a temporary directory made afresh for each test.
 */
#include "tandrill/clipboard_native/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = tandrill::clipboard_native::files;
using tandrill::testing::mode_of;
using tandrill::testing::read_file;
using tandrill::testing::TempDir;
using tandrill::testing::write_file;

TEST(FileUriToPath, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> path;
  };
  // Only an empty host or localhost passes here; loopback addresses are refused. Encoded dots
  // count as dot segments, so %2e%2E climbs one level and a trailing %2e leaves a slash. The raw
  // NUL case passes its length, 15, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"file://localhost/tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file:///tmp/x", "/tmp/x"},
      {"  file:///tmp/x \t", "/tmp/x"},
      {"file:///tmp/%C3%A9", "/tmp/\xc3\xa9"},
      {"file:///a/./b/%2e%2E/c", "/a/c"},
      {"file:///a/b/%2e", "/a/b/"},
      {"file://server/tmp/x", std::nullopt},
      {"file://127.0.0.1/tmp/x", std::nullopt},
      {"file://[::1]/tmp/x", std::nullopt},
      {"http://localhost/tmp/x", std::nullopt},
      {"/tmp/x", std::nullopt},
      {"tmp/x", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {std::string("file:///tmp/a\0b", 15), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = files::file_uri_to_path(c.line);
    EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.path) << c.line;
  }
}

TEST(ParseUriList, CommentsLineEndsAndTheLineLimit) {
  const auto got = files::parse_uri_list("# comment\r\nfile:///a\r\n\r\n  \nhttp://x/y\nfile:///b\n#file:///c");
  EXPECT_EQ(got, (std::vector<fs::path>{"/a", "/b"}));

  // Refused lines count toward the limit; comments and blanks do not.
  std::string text;
  for (std::size_t i = 0; i < files::kMaxListLines - 1; ++i) text += "# c\nhttp://x/\n";
  text += "file:///last\nfile:///beyond\n";
  EXPECT_EQ(files::parse_uri_list(text), (std::vector<fs::path>{"/last"}));
}

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string in, out;
  };
  // Names are held to 255 bytes and keep the extension: 300 letters plus .txt become 251 + 4. In
  // the last row 254 letters and a two-byte letter make 256; cutting at 255 would split that
  // letter, so all of it goes. Some literals are split because the next letter would be read as a
  // hex digit.
  const Case cases[] = {
      {"a/b\\c.txt", "c.txt"},
      {"CON.txt", "_CON.txt"},
      {"lpt1.tar.gz", "_lpt1.tar.gz"},
      {"com9 .txt", "_com9 .txt"},
      {"COM0.txt", "COM0.txt"},
      {"what?.txt", "what_.txt"},
      {"???", "file"},
      {"  notes. ", "notes"},
      {"", "file"},
      {"a\x01" "b\xe2\x80\x8e" "c.txt", "a_b_c.txt"},
      {"x.\xef\xbb\xbf", "x._"},
      {".bashrc", ".bashrc"},
      {"a.verylongextension12345", "a.verylongextension12345"},
      {std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(files::sanitize_file_name(c.in), c.out) << c.in;
}

TEST(UniqueFileNames, CaseInsensitiveSuffixes) {
  EXPECT_EQ(files::unique_file_names({"a.txt", "A.txt", "a.txt"}),
            (std::vector<std::string>{"a.txt", "A (2).txt", "a (3).txt"}));
  // Case is ignored beyond ASCII too, and x/CON coming back as _CON shows that names are also
  // cleaned here.
  EXPECT_EQ(files::unique_file_names({"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "x/CON"}),
            (std::vector<std::string>{"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9 (2)", "_CON"}));
  const std::string longest = std::string(251, 'b') + ".txt";
  const auto names = files::unique_file_names({longest, longest});
  // The stem gives up room for the suffix: 247 + 4 for the space and (2) + 4 for .txt is 255.
  EXPECT_EQ(names[1], std::string(247, 'b') + " (2).txt");
  EXPECT_EQ(names[1].size(), 255u);
}

TEST(GuessMimeType, Table) {
  // The last extension decides, whatever its case. A leading dot starts no extension, so .png has
  // no type.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"x.PNG", "image/png"}, {"README", std::nullopt}, {".png", std::nullopt},
      {"a.tar.gz", "application/gzip"}, {"a.unknownext", std::nullopt}, {"photo.JpG", "image/jpeg"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(files::guess_mime_type(name), type) << name;
}

// Gives each staging test a source folder and a root to stage into. tmp must be declared first,
// because src and root are initialised from it. The root is not created here, so stage_files has
// to make it.
class Staging : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path src = tmp.path / "src";
  fs::path root = tmp.path / "clipboard";
  void SetUp() override { fs::create_directories(src); }
  fs::path make(const std::string& name, std::size_t size) {
    write_file(src / name, std::string(size, 'x'));
    return src / name;
  }
};

TEST_F(Staging, CountLimit) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 130; ++i) paths.push_back(make("f" + std::to_string(i), 1));
  const auto outcome = files::stage_files(root, paths);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->staged.files.size(), 128u);
  // Skipped is filled by position: too large, too many, not files, unreadable. Of 130 files 128
  // are taken, which leaves two too many.
  EXPECT_EQ(outcome->staged.skipped, (files::Skipped{0, 2, 0, 0}));
  EXPECT_EQ(outcome->staged.files[127].name, "f127");
}

TEST_F(Staging, TotalLimitLeavesRoomForNothingAfter32MiB) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(make("big" + std::to_string(i), files::kMaxFileBytes));
  paths.push_back(make("one", 1));
  const auto outcome = files::stage_files(root, paths);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->staged.files.size(), 4u);
  // Four files of exactly kMaxFileBytes are accepted and use up the total. The single byte after
  // them counts as too large, not as too many.
  EXPECT_EQ(outcome->staged.skipped, (files::Skipped{1, 0, 0, 0}));
}

TEST_F(Staging, SkippedKindsAndWhatIsStaged) {
  const fs::path too_big = make("big.bin", 9 * 1024 * 1024);
  const fs::path folder = src / "folder";
  fs::create_directory(folder);
  // No writer opens this FIFO, so an ordinary blocking open for reading would hang the test.
  const fs::path fifo = src / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path real = make("real.txt", 5);
  const fs::path link = src / "link.txt";
  fs::create_symlink(real, link);

  const auto outcome = files::stage_files(root, {too_big, folder, fifo, src / "missing", link, "/", real});
  ASSERT_TRUE(outcome.has_value());
  const auto& staged = outcome->staged;
  // Of the seven paths too_big is too large; folder, fifo and / are not files; missing is
  // unreadable; link and real are staged.
  EXPECT_EQ(staged.skipped, (files::Skipped{1, 0, 3, 1}));
  ASSERT_EQ(staged.files.size(), 2u);
  // A link is followed for its content but keeps its own name.
  EXPECT_EQ(staged.files[0].name, "link.txt");
  EXPECT_EQ(staged.files[0].mime_type, "text/plain");
  EXPECT_EQ(staged.files[0].byte_length, 5u);
  EXPECT_EQ(staged.local_assets.at(staged.files[0].asset_id), staged.files[0].asset_id);

  const fs::path capture = root / outcome->capture_id;
  EXPECT_EQ(outcome->capture_id.size(), 21u);
  EXPECT_EQ(mode_of(capture), 0700);
  for (const auto& f : staged.files) {
    EXPECT_EQ(mode_of(capture / f.asset_id), 0600);
    EXPECT_EQ(fs::is_symlink(capture / f.asset_id), false);
    EXPECT_EQ(read_file(capture / f.asset_id), "xxxxx");
  }
}

TEST_F(Staging, EverythingSkippedRemovesTheCaptureFolder) {
  // Staging nothing is a success with an empty list, not an error.
  const auto outcome = files::stage_files(root, {src / "missing", src});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->staged.files.empty());
  EXPECT_FALSE(fs::exists(root / outcome->capture_id));
  EXPECT_EQ(outcome->staged.skipped, (files::Skipped{0, 0, 1, 1}));
}

TEST_F(Staging, CaptureFolderThatCannotBeMadeFailsTheCapture) {
  write_file(tmp.path / "plain", "x");
  const auto outcome = files::stage_files(tmp.path / "plain", {make("a", 1)});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Unable to create clipboard staging directory: ")) << outcome.error();
}

TEST_F(Staging, StageIntoHonoursASmallerTotal) {
  fs::create_directories(root);
  std::vector<fs::path> paths{make("a", 3), make("b", 3)};
  // The third argument bounds the sum of bytes: 3 + 3 exceeds 4, so one file is skipped as too
  // large although each would fit alone.
  const auto staged = files::stage_into(root, paths, 4, 1000);
  EXPECT_EQ(staged.files.size(), 1u);
  EXPECT_EQ(staged.skipped, (files::Skipped{1, 0, 0, 0}));
}

TEST(OpenRegular, RefusalsTable) {
  TempDir tmp;
  write_file(tmp.path / "f", "x");
  EXPECT_TRUE(files::open_regular(tmp.path / "f").has_value());
  EXPECT_EQ(files::open_regular(tmp.path).error(), files::OpenRefusal::NotAFile);
  EXPECT_EQ(files::open_regular(tmp.path / "none").error(), files::OpenRefusal::Unreadable);
  EXPECT_EQ(files::open_regular("/dev/null").error(), files::OpenRefusal::NotAFile);
}

TEST(SkippedJson, KeysInOrder) {
  // The numbers 1 to 4 tie each position in the Skipped initialisers above to its JSON key.
  EXPECT_EQ(files::write_json(files::Skipped{1, 2, 3, 4}),
            R"({"tooLarge":1,"tooMany":2,"notFiles":3,"unreadable":4})");
}

TEST(CaptureFromParts, Cases) {
  using tandrill::clipboard::model::SourceApp;
  files::StageOutcome with_files;
  with_files.capture_id = "cap";
  with_files.staged.files.push_back({"a", std::nullopt, 1, "id1"});
  with_files.staged.local_assets = {{"id1", "id1"}};
  // Has an id but no files, as when every path was skipped; that id must not reach the capture.
  files::StageOutcome empty_outcome;
  empty_outcome.capture_id = "gone";
  const SourceApp app{"Editor", "Editor", std::nullopt};

  const auto full = files::capture_from_parts("t", "i.png", with_files, app);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->text, "t");
  EXPECT_EQ(full->image, "i.png");
  EXPECT_EQ(full->capture_id, "cap");
  EXPECT_EQ(full->files->size(), 1u);
  EXPECT_EQ(full->local_assets.size(), 1u);
  EXPECT_EQ(full->source_app, app);

  const auto text_only = files::capture_from_parts("t", std::nullopt, empty_outcome, app);
  ASSERT_TRUE(text_only.has_value());
  EXPECT_EQ(text_only->capture_id, std::nullopt);
  EXPECT_EQ(text_only->files, std::nullopt);
  EXPECT_TRUE(text_only->local_assets.empty());
  EXPECT_EQ(text_only->source_app, app);

  // A source app alone makes no capture: text, an image or a staged file is needed.
  EXPECT_FALSE(files::capture_from_parts(std::nullopt, std::nullopt, empty_outcome, app).has_value());
  EXPECT_FALSE(files::capture_from_parts(std::nullopt, std::nullopt, std::nullopt, std::nullopt).has_value());
  EXPECT_TRUE(files::capture_from_parts(std::nullopt, std::nullopt, with_files, std::nullopt).has_value());
  EXPECT_TRUE(files::capture_from_parts(std::nullopt, "i.png", std::nullopt, std::nullopt).has_value());
}

}  // namespace
