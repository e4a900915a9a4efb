// The file-system scope, the opener's URL patterns, the dialogs' script and
// the hot keys' names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tandrill/shell/plugins.hpp"

using namespace tandrill::shell;
namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root;
  fs_scope::Roots roots;
  Tree() {
    std::string t = (fs::temp_directory_path() / "tandrill-scope.XXXXXX").string();
    root = fs::canonical(::mkdtemp(t.data()));
    roots = {root / "data", root / "cache"};
    fs::create_directories(roots.app_data / "clipboard/staging");
    fs::create_directories(roots.app_data / "clipboardX");
    fs::create_directories(roots.app_cache / "drag-out");
    std::ofstream(roots.app_data / "clipboard/a.png") << "png";
    std::ofstream(roots.app_cache / "drag-out/x.txt") << "x";
    std::ofstream(root / "secret") << "s";
    fs::create_symlink(root / "secret", roots.app_data / "clipboard/link");
    fs::create_symlink(root, roots.app_data / "clipboard/escape");
    fs::create_symlink(root / "missing", roots.app_data / "clipboard/dangling");
  }
  ~Tree() { fs::remove_all(root); }
};

Scope scope(std::initializer_list<const char*> paths) {
  Scope s;
  for (const char* p : paths) s.allow.push_back(JsonValue{{"path", p}});
  return s;
}

TEST(FsScope, AdmitsOnlyPathsInsideItsEntries) {
  Tree t;
  const auto exists = scope({"$APPDATA/clipboard", "$APPDATA/clipboard/**", "$APPCACHE/drag-out", "$APPCACHE/drag-out/**"});
  const auto read = scope({"$APPDATA/clipboard/**"});
  auto data = t.roots.app_data.string();
  auto cache = t.roots.app_cache.string();
  struct Case {
    const char* name;
    const Scope& s;
    std::string path;
    fs_scope::Follow follow;
    bool allowed;
  };
  using F = fs_scope::Follow;
  const Case cases[] = {
      {"a file below the root", read, data + "/clipboard/a.png", F::FinalLink, true},
      {"a new file below the root", read, data + "/clipboard/new/b.png", F::FinalLink, true},
      {"the root itself without its entry", read, data + "/clipboard", F::FinalLink, false},
      {"the root itself with its entry", exists, data + "/clipboard", F::FinalLink, true},
      {"the root with a trailing slash", exists, data + "/clipboard/", F::FinalLink, true},
      {"drag-out for exists", exists, cache + "/drag-out", F::FinalLink, true},
      {"drag-out for read", read, cache + "/drag-out/x.txt", F::FinalLink, false},
      {"the prefix trap", exists, data + "/clipboardX", F::FinalLink, false},
      {"the prefix trap below", read, data + "/clipboardX/a", F::FinalLink, false},
      {"above the root", exists, data, F::FinalLink, false},
      {"relative", read, "clipboard/a.png", F::FinalLink, false},
      {"a dot-dot component", read, data + "/clipboard/../clipboard/a.png", F::FinalLink, false},
      {"a dot-dot escape", read, data + "/clipboard/../../secret", F::FinalLink, false},
      {"a NUL", read, data + std::string("/clipboard/a\0b", 13), F::FinalLink, false},
      {"a dot component", read, data + "/clipboard/./a.png", F::FinalLink, true},
      {"a doubled separator", read, data + "//clipboard//a.png", F::FinalLink, true},
      {"a link to a file outside", read, data + "/clipboard/link", F::FinalLink, false},
      {"a link to a folder outside", read, data + "/clipboard/escape/secret", F::FinalLink, false},
      {"a dangling link", read, data + "/clipboard/dangling", F::FinalLink, false},
      {"removing the link itself", read, data + "/clipboard/link", F::NotFinalLink, true},
      {"removing through a folder link", read, data + "/clipboard/escape/secret", F::NotFinalLink, false},
      {"empty", read, "", F::FinalLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs_scope::allowed(std::span(&c.s, 1), c.path, t.roots, c.follow), c.allowed) << c.path;
  }
}

TEST(FsScope, ADenyWinsOverAnAllow) {
  Tree t;
  Scope s = scope({"$APPDATA/clipboard/**"});
  s.deny.push_back(JsonValue{{"path", "$APPDATA/clipboard/staging/**"}});
  auto data = t.roots.app_data.string();
  EXPECT_TRUE(fs_scope::allowed(std::span(&s, 1), data + "/clipboard/a.png", t.roots));
  EXPECT_FALSE(fs_scope::allowed(std::span(&s, 1), data + "/clipboard/staging/a.png", t.roots));
  EXPECT_FALSE(fs_scope::allowed({}, data + "/clipboard/a.png", t.roots));
}

TEST(OpenerScope, MatchesParsedUrlsOnly) {
  Scope s;
  for (const char* p : {"https://**", "http://localhost:3002/**", "mailto:*"}) s.allow.push_back(JsonValue{{"url", p}});
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://tandrill.app/download/", true},
      {"https://example.org", true},
      {"HTTPS://example.org/x", true},
      {"http://localhost:3002/", true},
      {"http://localhost:3002/auth/callback?x=1", true},
      {"mailto:someone@example.org", true},
      {"http://example.org/", false},
      {"http://localhost:3001/", false},
      {"http://localhost/", false},
      {"http://localhost:3002.evil.test/", false},
      {"http://localhost.evil.test:3002/", false},
      {"http://user@localhost:3002/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"https://exa mple.org/", false},
      {"https://example.org/\n", false},
      {"https:\\\\example.org", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener::url_allowed(std::span(&s, 1), c.url), c.allowed) << c.url;
}

TEST(Dialogs, TheScriptReadsAnswersInOrder) {
  auto file = fs::temp_directory_path() / ("tandrill-dialogs-" + std::to_string(::getpid()));
  std::ofstream(file) << "confirm\nsave /tmp/a b.png\nother\ncancel\n";
  auto script = dialog::read_script(file);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->answers, (std::vector<dialog::Answer>{dialog::Answer::Confirm, dialog::Answer::Other}));
  EXPECT_EQ(script->saves, (std::vector<std::optional<fs::path>>{fs::path("/tmp/a b.png"), std::nullopt}));
  std::ofstream(file) << "yes\n";
  EXPECT_FALSE(dialog::read_script(file));
  fs::remove(file);
}

TEST(Dialogs, ABlockingDialogOnTheMainThreadIsAnError) {
  struct MainThreadProvider final : dialog::DialogProvider {
    void show(const dialog::Message&, std::function<void(dialog::Answer)>) override { FAIL() << "shown"; }
    std::expected<std::optional<fs::path>, std::string> save_blocking(std::string, std::vector<dialog::SaveFilter>) override {
      return std::nullopt;
    }
    bool on_main_thread() const override { return true; }
  } provider;
  EXPECT_FALSE(provider.show_blocking({}));
}

TEST(GlobalShortcut, ACombinationReadsAsItsModifiersInOrderThenItsKeysym) {
  using namespace global_shortcut;
  EXPECT_EQ(to_string({kControl | kShift, 0x76}), "Control+Shift+v");
  EXPECT_EQ(to_string({kSuper | kAlt | kShift | kControl, 0x5b}), "Control+Shift+Alt+Super+bracketleft");
  EXPECT_EQ(to_string({kAlt, 0x31}), "Alt+1");
}

}  // namespace
