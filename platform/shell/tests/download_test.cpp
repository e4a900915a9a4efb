// Download naming and the origin check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tandrill/shell/download.hpp"

namespace {
namespace dl = tandrill::shell::download;

TEST(DownloadName, KeepsTheLastComponentWithSafeCharacters) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"../x.json", "x.json"},
      {"a b.json", "a_b.json"},
      {"", "download"},
      {"dir/", "download"},
      {"..", "download"},
      {"tandrill-rejected-01HX.json", "tandrill-rejected-01HX.json"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x8B.txt", "caf___.txt"},
      {"a\\b:c.json", "a_b_c.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::file_name(c.suggested), c.name) << '"' << c.suggested << '"';
}

TEST(DownloadName, TakenNamesStepBeforeTheExtension) {
  char tmpl[] = "/tmp/tandrill-download-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  auto take = [&](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  EXPECT_EQ(dl::free_destination(dir, "x.json"), dir / "x.json");
  take(dir / "x.json");
  EXPECT_EQ(dl::free_destination(dir, "x.json"), dir / "x (2).json");
  take(dir / "x (2).json");
  EXPECT_EQ(dl::free_destination(dir, "x.json"), dir / "x (3).json");
  take(dir / ".env");
  EXPECT_EQ(dl::free_destination(dir, ".env"), dir / ".env (2)");
  take(dir / "download");
  EXPECT_EQ(dl::free_destination(dir, "download"), dir / "download (2)");
  std::filesystem::remove_all(dir);
}

TEST(DownloadOrigin, OnlyThePagesOwnBlobUrlsAreAccepted) {
  constexpr const char* origin = "tandrill://localhost";
  struct Case {
    const char* uri;
    bool accepted;
  } cases[] = {
      {"blob:tandrill://localhost/5f0c1c3e-8b1a-4f4e-9a51-0d7c9c1b2a3f", true},
      {"tandrill://localhost/export.json", false},
      {"https://example.com/x.json", false},
      {"data:text/plain,hi", false},
      {"blob:https://example.com/5f0c1c3e", false},
      {"blob:tandrill://localhost.evil/5f0c", false},
      {"blob:tandrill://localhost", false},
      {"BLOB:tandrill://localhost/5f0c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::accepted(c.uri, origin), c.accepted) << c.uri;
}

}  // namespace
