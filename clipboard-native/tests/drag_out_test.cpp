#include "tandrill/clipboard_native/drag_out.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tandrill::clipboard_native::drag_out::contained_file;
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

}  // namespace
