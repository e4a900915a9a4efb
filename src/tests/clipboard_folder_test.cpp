#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "img/img.hpp"
#include "rich/rich.hpp"
#include "staging/staging.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tandrill-folder.XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, std::size_t size) {
  std::ofstream out(p, std::ios::binary);
  const std::string chunk(size, 'x');
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

int mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(ClipboardRoot, JoinsOrCarriesTheShellError) {
  EXPECT_EQ(*tandrill::rich::clipboard_root(fs::path("/data")), fs::path("/data/clipboard"));
  const auto err = tandrill::rich::clipboard_root(std::unexpected(std::string("no home")));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "App data directory is unavailable: no home");
  EXPECT_EQ(tandrill::staging::staging_dir("/data"), fs::path("/data/clipboard/staging"));
}

TEST(StagingEnsure, CreatesPrivateFoldersAndCorrectsAnExistingOne) {
  TempDir tmp;
  const fs::path fresh = tmp.path / "a" / "b" / "staging";
  ASSERT_TRUE(tandrill::staging::ensure(fresh).has_value());
  EXPECT_EQ(mode_of(fresh), 0700);
  EXPECT_EQ(mode_of(tmp.path / "a"), 0700);

  const fs::path existing = tmp.path / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ::chmod(existing.c_str(), 0755);
  ASSERT_TRUE(tandrill::staging::ensure(existing).has_value());
  EXPECT_EQ(mode_of(existing), 0700);

  std::ofstream(tmp.path / "file") << "x";
  EXPECT_FALSE(tandrill::staging::ensure(tmp.path / "file" / "sub").has_value());
}

TEST(StagingPrune, AgesTable) {
  TempDir tmp;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  const Case cases[] = {
      {"exactly-a-day", 86'400s, true},
      {"a-day-and-a-second", 86'401s, false},
      {"future", -3600s, true},
      {"fresh", 0s, true},
      {"old", 1'000'000s, false},
  };
  for (const auto& c : cases) {
    write_file(tmp.path / c.name, 1);
    set_mtime(tmp.path / c.name, now - c.age);
  }
  fs::create_directory(tmp.path / "old-folder");
  set_mtime(tmp.path / "old-folder", now - 1'000'000s);
  fs::create_symlink(tmp.path / "old", tmp.path / "old-link");
  set_mtime(tmp.path / "old-link", now - 1'000'000s);

  const auto removed = tandrill::staging::prune(tmp.path, 86'400s, now);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_directory(tmp.path / "old-folder"));
  EXPECT_TRUE(fs::is_symlink(tmp.path / "old-link"));

  EXPECT_FALSE(tandrill::staging::prune(tmp.path / "none", 86'400s, now).has_value());
}

TEST(LocalHandlePath, Table) {
  TempDir tmp;
  const fs::path root = tmp.path / "clipboard";
  fs::create_directories(root / "copies" / "abc");
  write_file(root / "copies" / "abc" / "def", 1);
  write_file(tmp.path / "outside", 1);
  fs::create_symlink(tmp.path / "outside", root / "copies" / "abc" / "out");
  fs::create_directories(root / "copies" / "abc" / "dir");

  struct Case {
    std::string handle;
    std::optional<std::string> error;  // "" for "not a handle"
  };
  const Case cases[] = {
      {"item:abc/def", std::nullopt},
      {"item:abc", "Invalid local item handle"},
      {"item:abc/../x", "Invalid clipboard asset ID or size"},
      {"item:/def", "Invalid clipboard asset ID or size"},
      {"item:abc/out", "File is not available"},
      {"item:abc/missing", "File is not available"},
      {"item:abc/dir", "File is not available"},
      {"ITEM:abc/def", ""},
      {"item", ""},
      {"https://x/y.png", ""},
  };
  for (const auto& c : cases) {
    const auto got = tandrill::img::local_handle_path(root, c.handle);
    if (!c.error) {
      ASSERT_TRUE(got.has_value() && got->has_value()) << c.handle;
      EXPECT_EQ(**got, fs::canonical(root / "copies" / "abc" / "def"));
    } else if (c.error->empty()) {
      ASSERT_TRUE(got.has_value()) << c.handle;
      EXPECT_FALSE(got->has_value()) << c.handle;
    } else {
      ASSERT_FALSE(got.has_value()) << c.handle;
      EXPECT_EQ(got.error(), *c.error) << c.handle;
    }
  }
}

TEST(SealedHandlePath, Table) {
  TempDir tmp;
  const fs::path root = tmp.path / "clipboard";
  fs::create_directories(root / "outbox" / "abc");
  fs::create_directories(root / "copies" / "abc");
  write_file(root / "outbox" / "abc" / "def", 1);
  write_file(root / "copies" / "abc" / "img", 1);
  write_file(tmp.path / "outside", 1);
  fs::create_symlink(tmp.path / "outside", root / "outbox" / "abc" / "out");
  fs::create_directories(root / "outbox" / "abc" / "dir");
  struct Case {
    std::string handle;
    std::optional<std::string> error;  // "" for "not a sealed handle"
  };
  const Case cases[] = {
      {"sealed:abc/def", std::nullopt},
      {"sealed:abc", "Invalid sealed upload handle"},
      {"sealed:abc/../def", "Invalid clipboard asset ID or size"},
      {"sealed:../abc/def", "Invalid clipboard asset ID or size"},
      {"sealed:/def", "Invalid clipboard asset ID or size"},
      {"sealed:abc/out", "File is not available"},
      {"sealed:abc/dir", "File is not available"},
      {"sealed:abc/missing", "File is not available"},
      // A copy's own file is not in the outbox.
      {"sealed:abc/img", "File is not available"},
      {"item:abc/def", ""},
      {"SEALED:abc/def", ""},
  };
  for (const auto& c : cases) {
    const auto got = tandrill::img::sealed_handle_path(root, c.handle);
    if (!c.error) {
      ASSERT_TRUE(got.has_value() && got->has_value()) << c.handle;
      EXPECT_EQ(**got, fs::canonical(root / "outbox" / "abc" / "def"));
    } else if (c.error->empty()) {
      ASSERT_TRUE(got.has_value()) << c.handle;
      EXPECT_FALSE(got->has_value()) << c.handle;
    } else {
      ASSERT_FALSE(got.has_value()) << c.handle;
      EXPECT_EQ(got.error(), *c.error) << c.handle;
    }
  }
  // The local handle stays as it was: it never reads the outbox.
  EXPECT_FALSE(tandrill::img::local_handle_path(root, "sealed:abc/def")->has_value());
}

TEST(OutboxSweep, RemovesOnlyFilesOlderThanADayThenEmptyFolders) {
  TempDir tmp;
  const fs::path root = tmp.path / "clipboard";
  const fs::path outbox = root / "outbox";
  fs::create_directories(outbox / "old");
  fs::create_directories(outbox / "mixed");
  fs::create_directories(outbox / "empty");
  fs::create_directories(root / "copies" / "old");
  const auto now = std::chrono::system_clock::now();
  struct File {
    fs::path path;
    std::chrono::seconds age;
    bool kept;
  };
  const File files[] = {
      {outbox / "old" / "a1", 86'401s, false},
      {outbox / "mixed" / "a1", 200'000s, false},
      {outbox / "mixed" / "a2", 86'000s, true},
      {outbox / "mixed" / "a3", -3'600s, true},  // changed "later than now": a clock step, kept
      // Only the outbox is swept, whatever the age.
      {root / "copies" / "old" / "a1", 1'000'000s, true},
  };
  for (const auto& f : files) {
    write_file(f.path, 3);
    set_mtime(f.path, now - f.age);
  }
  std::vector<std::string> failures;
  const auto removed = tandrill::img::sweep_outbox(root, 86'400s, now, [&](const std::string& why) { failures.push_back(why); });
  EXPECT_EQ(removed, 2u);
  EXPECT_TRUE(failures.empty());
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
  EXPECT_FALSE(fs::exists(outbox / "old"));
  EXPECT_FALSE(fs::exists(outbox / "empty"));
  EXPECT_TRUE(fs::is_directory(outbox / "mixed"));
  EXPECT_TRUE(fs::is_directory(outbox));
}

TEST(OutboxSweep, AMissingOutboxIsNoWork) {
  TempDir tmp;
  std::vector<std::string> failures;
  const auto collect = [&](const std::string& why) { failures.push_back(why); };
  EXPECT_EQ(tandrill::img::sweep_outbox(tmp.path / "clipboard", 86'400s, std::chrono::system_clock::now(), collect), 0u);
  EXPECT_TRUE(failures.empty());
}

TEST(ReadImageBytes, LimitIsInclusive) {
  TempDir tmp;
  write_file(tmp.path / "fits", tandrill::img::kImageLimit);
  write_file(tmp.path / "over", tandrill::img::kImageLimit + 1);
  EXPECT_EQ(tandrill::img::read_image_bytes(tmp.path / "fits")->size(), tandrill::img::kImageLimit);
  EXPECT_EQ(tandrill::img::read_image_bytes(tmp.path / "over").error(), "Image exceeds the asset size limit");
  EXPECT_EQ(tandrill::img::read_image_bytes(tmp.path / "none").error(), "No such file or directory");
}

}  // namespace
