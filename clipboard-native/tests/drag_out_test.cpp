#include "tandrill/clipboard_native/drag_out.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

#include "tandrill/base/json.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace drag_out = tandrill::clipboard_native::drag_out;
using drag_out::contained_file;
using drag_out::DragFileRequest;
using drag_out::DragSession;
using tandrill::testing::TempDir;
using tandrill::testing::write_file;

TEST(ContainedFile, Table) {
  TempDir tmp;
  const fs::path root = tmp.path / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(tmp.path / "rootx");
  write_file(root / "sub" / "f", "x");
  write_file(tmp.path / "rootx" / "f", "x");
  write_file(tmp.path / "outside", "x");
  fs::create_symlink(root / "sub" / "f", root / "inner-link");
  fs::create_symlink(tmp.path / "outside", root / "outer-link");
  fs::create_symlink(root, tmp.path / "root-link");

  struct Case {
    fs::path root, path;
    bool ok;
  };
  const Case cases[] = {
      {root, root / "sub" / "f", true},
      {root, root / "inner-link", true},
      {tmp.path / "root-link", root / "sub" / "f", true},
      {root, root / "sub" / ".." / "sub" / "f", true},
      {root, root / "outer-link", false},
      {root, root / ".." / "outside", false},
      {root, tmp.path / "rootx" / "f", false},
      {root, root / "sub", false},
      {root, root / "missing", false},
      {tmp.path / "no-root", root / "sub" / "f", false},
  };
  for (const auto& c : cases) {
    const auto got = contained_file(c.root, c.path);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, fs::canonical(c.path));
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error(), "File is not available");
    }
  }
}


TEST(DragSession, OneDragAtATimeForAtMostTwoMinutes) {
  const DragSession::Instant t0{std::chrono::hours(1)};
  DragSession s;
  EXPECT_FALSE(s.is_active(t0));
  EXPECT_TRUE(s.begin(t0));
  EXPECT_TRUE(s.is_active(t0 + 119s));
  EXPECT_FALSE(s.begin(t0 + 119s));
  EXPECT_TRUE(s.is_active(t0 - 5s));  // a clock read just before the start
  EXPECT_FALSE(s.begin(t0 - 5s));
  s.end();
  EXPECT_FALSE(s.is_active(t0 + 1s));
  EXPECT_TRUE(s.begin(t0 + 1s));
  // Never ended: it stops counting 120 s after it began.
  EXPECT_FALSE(s.is_active(t0 + 121s));
  EXPECT_TRUE(s.begin(t0 + 121s));
  EXPECT_TRUE(s.is_active(t0 + 121s));
}

TEST(DragSession, PoisonedRefusesAndReportsNoDrag) {
  const DragSession::Instant t0{std::chrono::hours(1)};
  DragSession s;
  ASSERT_TRUE(s.begin(t0));
  try {
    auto guard = s.guarded().lock();
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(s.guarded().is_poisoned());
  EXPECT_FALSE(s.is_active(t0));
  EXPECT_FALSE(s.begin(t0 + 200s));
  s.end();  // does nothing: the start stays recorded
  s.guarded().clear_poison();
  EXPECT_TRUE(s.is_active(t0 + 1s));
}

TEST(DragFileRequest, Reader) {
  struct Case {
    const char* json;
    std::optional<DragFileRequest> value;
    const char* error;
  } cases[] = {
      {R"({"assetId":"a1","name":"f.txt"})", DragFileRequest{"a1", "f.txt", std::nullopt}, nullptr},
      {R"({"assetId":"a1","name":"f.txt","localPath":null,"extra":5})", DragFileRequest{"a1", "f.txt", std::nullopt},
       nullptr},
      {R"({"name":"f.txt","localPath":"copies/x/y","assetId":"a1"})", DragFileRequest{"a1", "f.txt", "copies/x/y"},
       nullptr},
      {R"(["a1","f.txt"])", DragFileRequest{"a1", "f.txt", std::nullopt}, nullptr},
      {R"(["a1","f.txt","copies/x/y"])", DragFileRequest{"a1", "f.txt", "copies/x/y"}, nullptr},
      {R"(["a1","f.txt",null])", DragFileRequest{"a1", "f.txt", std::nullopt}, nullptr},
      {R"({})", std::nullopt, "missing field `assetId` at line 1 column 2"},
      {R"({"assetId":"a1"})", std::nullopt, "missing field `name` at line 1 column 16"},
      {R"({"assetId":1,"name":"f"})", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"assetId":"a","name":"f","localPath":3})", std::nullopt,
       "invalid type: integer `3`, expected a string at line 1 column 39"},
      {R"({"assetId":"a","assetId":"b","name":"f"})", std::nullopt, "duplicate field `assetId` at line 1 column 24"},
      {R"(["a1"])", std::nullopt, "invalid length 1, expected struct DragFileRequest with 3 elements at line 1 column 6"},
      {R"([])", std::nullopt, "invalid length 0, expected struct DragFileRequest with 3 elements at line 1 column 2"},
      {R"(["a","b","c","d"])", std::nullopt, "trailing characters at line 1 column 14"},
      {R"("a1")", std::nullopt, "invalid type: string \"a1\", expected struct DragFileRequest at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = tandrill::base::json::read_text(c.json, drag_out::read_drag_file_request);
    if (c.value) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
  // From a parsed argument, an over-long array names its length instead.
  const auto value = tandrill::base::json::Value::array({"a", "b", "c", "d"});
  auto got = drag_out::read_drag_file_request(tandrill::base::json::Node(value));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "invalid length 4, expected fewer elements in array");
}

// A clipboard root with one copy, and a cache folder, in a fresh temp dir.
struct ExportFixture {
  TempDir tmp;
  fs::path root = tmp.path / "clipboard";
  fs::path copy = root / "copies" / "copy1";
  fs::path cache = tmp.path / "cache";
  fs::path base = cache / "drag-out";

  ExportFixture() { fs::create_directories(copy); }

  fs::path asset(const std::string& id, std::string_view bytes) {
    write_file(copy / id, bytes);
    return copy / id;
  }
  fs::path sparse(const fs::path& p, std::uintmax_t size) {
    write_file(p, "");
    fs::resize_file(p, size);
    return p;
  }
  std::size_t exports() const {
    std::error_code ec;
    if (!fs::exists(base, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(base), fs::directory_iterator()));
  }
};

TEST(DragOut, ExportRefusals) {
  ExportFixture f;
  f.asset("a1", "one");
  f.sparse(f.copy / "big", drag_out::kMaxFileBytes + 1);
  fs::create_directories(f.root / "local");
  f.sparse(f.root / "local" / "huge", drag_out::kMaxFileBytes + 1);
  write_file(f.tmp.path / "outside", "secret");
  fs::create_symlink(f.tmp.path / "outside", f.copy / "escape");
  ASSERT_EQ(::mkfifo((f.copy / "fifo").c_str(), 0600), 0);
  fs::create_directories(f.copy / "dir");

  const DragFileRequest ok{"a1", "one.txt", std::nullopt};
  const std::vector<DragFileRequest> many(129, DragFileRequest{"a1", "x", std::nullopt});
  struct Case {
    const char* name;
    std::string copy_id;
    std::vector<DragFileRequest> requests;
    std::string error;
    bool folder_made;  // an export folder was made (and must be gone again)
  } cases[] = {
      {"no requests", "copy1", {}, "Nothing to drag", false},
      {"129 requests", "copy1", many, "Nothing to drag", false},
      {"invalid copy id", "../copy1", {ok}, "Nothing to drag", false},
      {"invalid asset id", "copy1", {ok, {"a.1", "x", std::nullopt}}, "Nothing to drag", false},
      {"unknown asset, no local path", "copy1", {ok, {"nope", "x", std::nullopt}}, "This file is not on this device",
       true},
      {"cached link out of the root, no local path", "copy1", {ok, {"escape", "x", std::nullopt}},
       "This file is not on this device", true},
      {"cached link out of the root, local path with ..", "copy1", {ok, {"escape", "x", "../outside"}},
       "This file is not on this device", true},
      {"local path names a folder", "copy1", {ok, {"nope", "x", "copies/copy1/dir"}},
       "This file is not on this device", true},
      {"a FIFO in place of the asset", "copy1", {ok, {"fifo", "x", std::nullopt}}, "This file is not on this device",
       true},
      {"oversized cached asset", "copy1", {ok, {"big", "x", std::nullopt}}, "A file is larger than the 8 MB limit",
       true},
      {"oversized local file", "copy1", {ok, {"nope", "x", "local/huge"}}, "A file is larger than the 8 MB limit",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(f.base, ec);
    auto got = drag_out::export_files(f.root, f.base, c.copy_id, c.requests);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(fs::exists(f.base), c.folder_made);
    EXPECT_EQ(f.exports(), 0u);  // earlier files went with their folder
  }
}

TEST(DragOut, ExportCopiesUnderUniqueNames) {
  ExportFixture f;
  f.asset("a1", "cached");
  f.asset("a2", "second");
  f.sparse(f.copy / "limit", drag_out::kMaxFileBytes);
  fs::create_directories(f.root / "local");
  write_file(f.root / "local" / "l1", "local");
  // The folder exists already with a looser mode: it is made private again.
  fs::create_directories(f.base);
  ::chmod(f.base.c_str(), 0755);

  const std::vector<DragFileRequest> requests{
      {"a1", "Report.PDF", "local/l1"},          // the cached asset wins
      {"missing", "report.pdf", "local/l1"},     // the local path serves
      {"limit", "a/b:c.bin", std::nullopt},      // exactly the limit
      {"a2", "second.txt", "./no such place"},   // a bad local path is never looked at
  };
  auto got = drag_out::export_files(f.root, f.base, "copy1", requests);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 4u);
  const fs::path folder = (*got)[0].parent_path();
  EXPECT_EQ(folder.parent_path(), f.base);
  EXPECT_EQ(folder.filename().string().size(), 21u);
  std::vector<std::string> names;
  for (const auto& p : *got) {
    EXPECT_EQ(p.parent_path(), folder);
    names.push_back(p.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Report.PDF", "report (2).pdf", "b_c.bin", "second.txt"}));
  EXPECT_EQ(tandrill::testing::read_file((*got)[0]), "cached");
  EXPECT_EQ(tandrill::testing::read_file((*got)[1]), "local");
  EXPECT_EQ(fs::file_size((*got)[2]), drag_out::kMaxFileBytes);
  EXPECT_EQ(tandrill::testing::read_file((*got)[3]), "second");

  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(tandrill::testing::mode_of(f.base), 0700);
  EXPECT_EQ(tandrill::testing::mode_of(folder), 0700);
  for (const auto& p : *got) EXPECT_EQ(tandrill::testing::mode_of(p), static_cast<int>(0666 & ~mask)) << p;

  // Each drag has a folder of its own.
  auto again = drag_out::export_files(f.root, f.base, "copy1", {requests[0]});
  ASSERT_TRUE(again);
  EXPECT_NE((*again)[0].parent_path(), folder);
  EXPECT_EQ(f.exports(), 2u);
}

TEST(DragOut, FoldersThatCannotBeMade) {
  ExportFixture f;
  f.asset("a1", "x");
  write_file(f.cache, "a file where the cache folder should be");
  auto got = drag_out::prepare_drag(f.root, f.cache, "copy1", {{"a1", "x", std::nullopt}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Could not prepare the files to drag: ")) << got.error();
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(DragOut, PruneRemovesOnlyWhatIsOlderThanTheAge) {
  TempDir tmp;
  const fs::path folder = tmp.path / "drag-out";
  fs::create_directories(folder / "old" / "inner");
  write_file(folder / "old" / "inner" / "f", "x");
  fs::create_directories(folder / "at-age");
  fs::create_directories(folder / "future");
  write_file(folder / "old-file", "x");
  fs::create_directories(tmp.path / "elsewhere");
  write_file(tmp.path / "elsewhere" / "kept", "x");
  fs::create_directory_symlink(tmp.path / "elsewhere", folder / "old-link");

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  set_mtime(folder / "old", now - 3601s);
  set_mtime(folder / "old-file", now - 3601s);
  set_mtime(folder / "old-link", now - 7200s);
  set_mtime(folder / "at-age", now - 3600s);
  set_mtime(folder / "future", now + 3600s * 24);

  auto removed = drag_out::prune(folder, 3600s, now);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 3u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"at-age", "future"}));
  EXPECT_TRUE(fs::exists(tmp.path / "elsewhere" / "kept"));

  auto none = drag_out::prune(tmp.path / "missing", 3600s, now);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  write_file(tmp.path / "plain", "x");
  EXPECT_FALSE(drag_out::prune(tmp.path / "plain", 3600s, now));
}

TEST(DragOut, StaleExportsGoBeforeTheNextAndAllGoAtExit) {
  ExportFixture f;
  f.asset("a1", "x");
  fs::create_directories(f.base / "stale");
  fs::create_directories(f.base / "fresh");
  set_mtime(f.base / "stale", std::chrono::system_clock::now() - 2h);
  set_mtime(f.base / "fresh", std::chrono::system_clock::now() - 10s);
  auto got = drag_out::prepare_drag(f.root, f.cache, "copy1", {{"a1", "x", std::nullopt}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(fs::exists(f.base / "stale"));
  EXPECT_TRUE(fs::exists(f.base / "fresh"));
  EXPECT_TRUE(fs::exists((*got)[0]));
  drag_out::remove_all(f.cache);
  EXPECT_FALSE(fs::exists(f.base));
  EXPECT_TRUE(fs::exists(f.cache));
  drag_out::remove_all(f.cache);  // nothing left: still fine
}

}  // namespace
