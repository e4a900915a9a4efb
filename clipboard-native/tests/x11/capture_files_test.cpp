#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tandrill/clipboard_native/capture.hpp"
#include "x11/support.hpp"

namespace {

namespace fs = std::filesystem;
namespace cn = tandrill::clipboard_native;
using namespace tandrill::testing;

TEST(CaptureClipboardFiles, FileListOfTheClipboardOwner) {
  TempSentFile scratch;
  const fs::path dir = scratch.dir;
  std::ofstream(dir / "a b.txt") << "alpha";
  const fs::path root = dir / "clipboard";
  const std::string list = "# copied\r\nfile://" + (dir / "a%20b.txt").string() + "\r\nfile:///nonexistent\r\n";

  struct Case {
    const char* name;
    std::vector<std::string> offers;
    bool staged;
  };
  const Case cases[] = {
      {"a file manager's copy", {"text/uri-list=text:" + list}, true},
      {"concealed", {"text/uri-list=text:" + list, "x-kde-passwordManagerHint=text:secret"}, false},
      {"not UTF-8", {"text/uri-list=hex:66696c653a2f2f2fff"}, false},
      {"no list", {"UTF8_STRING=text:x"}, false},
      {"no local path", {"text/uri-list=text:https://example.com/x"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& o : c.offers) {
      args.push_back("--offer");
      args.push_back(o);
    }
    auto owner = start_owner(args);
    ASSERT_TRUE(owner) << c.name;
    const auto outcome = cn::capture_clipboard_files(root);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    ASSERT_EQ(outcome->has_value(), c.staged) << c.name;
    if (!c.staged) continue;
    const auto& staged = (*outcome)->staged;
    ASSERT_EQ(staged.files.size(), 1u);
    EXPECT_EQ(staged.files[0].name, "a b.txt");
    EXPECT_EQ(staged.skipped.unreadable, 1u);
    std::ifstream in(root / (*outcome)->capture_id / staged.files[0].asset_id);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "alpha");
  }
  fs::remove_all(root);
  fs::remove(dir / "a b.txt");
}

}  // namespace
