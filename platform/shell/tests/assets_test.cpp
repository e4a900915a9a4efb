/*
 * Holds the compiled-in asset table against the folder of files it stands for, reading the files
 * afresh and comparing contents, script hashes and the links inside pages. The expected values
 * come from the folder, so most checks follow the fixture when it changes; the page count and the
 * named paths do not. The remaining tests cover refusal of damaged Brotli data and the choice of
 * content type by extension.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "table.hpp"
#include "tandrill/shell/assets.hpp"

namespace fs = std::filesystem;
using tandrill::shell::AssetTable;

namespace {

// TANDRILL_TEST_DIR has to be defined by the build.
const fs::path kDist = fs::path(TANDRILL_TEST_DIR) / "fixture-dist";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_b64(const std::string& bytes) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 d[32];
  // Goes in as the buffer's capacity and comes back as the digest's length. The 32 bytes make 44
  // base64 characters.
  gsize n = 32;
  g_checksum_get_digest(c, d, &n);
  g_checksum_free(c);
  gchar* b = g_base64_encode(d, n);
  std::string out = b;
  g_free(b);
  return out;
}

// Directory order is unspecified, so the tests look files up by key or compare sets.
std::vector<fs::path> dist_files() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kDist))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

const AssetTable& table() { return tandrill::shell::fixture::table(); }

}  // namespace

// Equal counts together with a hit for each file rule out both missing and surplus entries.
TEST(AssetTable, EveryDistFileIsOneEntryThatDecompressesToItsBytes) {
  auto files = dist_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(table().entries().size(), files.size());
  for (const auto& f : files) {
    // Keys are paths relative to the folder with a leading slash, such as "/assets/empty
    // file.txt".
    std::string key = "/" + f.lexically_relative(kDist).generic_string();
    auto got = table().get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read(f)) << key;
  }
}

TEST(AssetTable, ScriptHashesAreTheBase64Sha256OfEveryScript) {
  std::set<std::string> expected;
  for (const auto& f : dist_files())
    if (f.extension() == ".js") expected.insert("'sha256-" + sha256_b64(read(f)) + "'");
  // A set drops duplicates, so a size below the table's own count reveals a script hashed twice.
  std::set<std::string> got(table().script_hashes().begin(), table().script_hashes().end());
  EXPECT_EQ(got.size(), table().script_hashes().size()) << "a script hashed twice";
  EXPECT_EQ(got, expected);
}

TEST(AssetTable, EveryPageReferenceResolves) {
  // Captures double-quoted src and href values that start with a slash; relative and full
  // addresses are left out.
  std::regex ref(R"re((?:src|href)="(/[^"]*)")re");
  int pages = 0;
  for (const auto& e : table().entries()) {
    if (!e.path.ends_with(".html")) continue;
    ++pages;
    auto html = table().get(e.path);
    ASSERT_TRUE(html);
    int refs = 0;
    for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it, ++refs)
      EXPECT_TRUE(table().lookup((*it)[1].str())) << e.path << " refers to missing " << (*it)[1];
    // Without this a pattern that matched nothing would let the test pass unnoticed.
    EXPECT_GT(refs, 0) << e.path;
  }
  EXPECT_EQ(pages, 2);
}

// No clean-up of the path takes place: a query, another letter case or a missing leading slash all
// miss, and "/" does not stand for the index page.
TEST(AssetTable, LookupIsByExactPath) {
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"/index.html", true},  {"/assets/empty file.txt", true}, {"index.html", false},
      {"/index.html?x=1", false}, {"/INDEX.HTML", false},       {"/assets/x.js", false},
      {"/", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table().lookup(c.path).has_value(), c.found) << c.path;
  // An empty file is found with empty contents, which must differ from not being found.
  EXPECT_EQ(table().get("/assets/empty file.txt"), std::string());
}

// Starts from a valid stream so that each damage is the sole cause of failure: three bytes cut
// from the end, then one extra byte after a complete stream. The last input is not derived from a
// valid stream at all.
TEST(Brotli, RefusesBrokenStreams) {
  auto good = table().lookup("/index.html");
  ASSERT_TRUE(good);
  auto bytes = std::vector<std::uint8_t>(good->begin(), good->end());
  auto truncated = std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3);
  EXPECT_FALSE(tandrill::shell::brotli_decompress(truncated));
  auto trailing = bytes;
  trailing.push_back(0x42);
  EXPECT_FALSE(tandrill::shell::brotli_decompress(trailing));
  std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(tandrill::shell::brotli_decompress(garbage));
}

// The extension is matched without regard to case, as "/shot.PNG" shows. A dot in a folder name is
// no extension, so "/dir.d/noext" gets the generic type, as does an unknown ending.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-x.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/shot.PNG", "image/png"},
      {"/a.jpeg", "image/jpeg"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(tandrill::shell::content_type_for(c.path), c.type) << c.path;
}
