#include "tandrill/clipboard_native/source_app.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sa = tandrill::clipboard_native::source_app;
using tandrill::clipboard_native::EnvView;
using tandrill::testing::TempDir;
using tandrill::testing::write_file;

TEST(EntryName, LocaleKeysGroupsAndFirstValue) {
  const std::string editor = "[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\n";
  struct Case {
    std::string content;
    std::optional<std::string> locale;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {editor, "de_DE.UTF-8", "Texteditor"},
      {editor, "C", "Text Editor"},
      {editor, std::nullopt, "Text Editor"},
      {"[Desktop Entry]\nName[de_AT]=Austrian\nName[de]=German\nName=Plain\n", "de_AT@euro", "Austrian"},
      {"[Desktop Entry]\nName[de_AT]=\nName[de]=German\n", "de_AT.UTF-8", "German"},
      {"[Desktop Action new]\nName=Action\n[Desktop Entry]\nName=Real\n", std::nullopt, "Real"},
      {"[Desktop Entry]\nName=First\nName=Second\n", std::nullopt, "First"},
      {"  [Desktop Entry]  \r\n  Name  =  Spaced \\s  \r\n", std::nullopt, "Spaced \\s"},
      {"[Desktop Entry]\nName=\n", std::nullopt, std::nullopt},
      {"Name=Outside\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sa::linux::entry_name(c.content, c.locale), c.name) << c.content;
}

class DesktopFolders : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home_apps = tmp.path / "home" / "applications";
  fs::path system_apps = tmp.path / "system" / "applications";
  void SetUp() override {
    fs::create_directories(home_apps);
    fs::create_directories(system_apps);
    write_file(system_apps / "editor.desktop", "[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\n");
    write_file(system_apps / "org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\n");
    write_file(system_apps / "something.desktop", "[Desktop Entry]\nName=Notes App\nStartupWMClass=Notes-App \r\n");
    write_file(system_apps / "empty.desktop", "[Desktop Entry]\nName=\n");
    write_file(system_apps / "viewer.desktop.bak", "[Desktop Entry]\nName=Backup\n");
  }
  std::vector<fs::path> folders() const { return {home_apps, system_apps}; }
};

TEST_F(DesktopFolders, FindNameTable) {
  struct Case {
    std::string id;
    std::optional<std::string> locale;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"editor", "de_DE.UTF-8", "Texteditor"}, {"Editor", "C", "Text Editor"}, {"notes", std::nullopt, "Notes"},
      {"notes-app", std::nullopt, "Notes App"}, {"empty", std::nullopt, std::nullopt},
      {"viewer", std::nullopt, std::nullopt},   {"nothing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sa::linux::find_name(folders(), c.id, c.locale), c.name) << c.id;
}

TEST_F(DesktopFolders, DataHomeComesFirst) {
  write_file(home_apps / "editor.desktop", "[Desktop Entry]\nName=Mine\n");
  EXPECT_EQ(sa::linux::find_name(folders(), "editor", std::nullopt), "Mine");
}

TEST_F(DesktopFolders, AppNameIsCachedMissesIncluded) {
  const auto env = EnvView::of({{"XDG_DATA_HOME", (tmp.path / "home").string()},
                                {"XDG_DATA_DIRS", (tmp.path / "system").string()},
                                {"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(sa::linux::app_name("editor-cache-test", env), std::nullopt);
  write_file(system_apps / "editor-cache-test.desktop", "[Desktop Entry]\nName=Late\n");
  EXPECT_EQ(sa::linux::app_name("Editor", env), "Texteditor");
  // With the folders gone a new search would find nothing: the answers
  // below can only come from the cache.
  fs::remove_all(tmp.path / "system");
  EXPECT_EQ(sa::linux::app_name("Editor", env), "Texteditor");
  EXPECT_EQ(sa::linux::app_name("editor-cache-test", env), std::nullopt);
  EXPECT_EQ(sa::linux::app_name("editor", env), std::nullopt) << "the cache key is the exact class name";
}

TEST(DesktopFolderList, EnvironmentRules) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(sa::linux::desktop_folders(EnvView::of({{"XDG_DATA_HOME", "/h"}, {"XDG_DATA_DIRS", "/a:/b"}})),
            (V{"/h/applications", "/a/applications", "/b/applications"}));
  EXPECT_EQ(sa::linux::desktop_folders(EnvView::of({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}, {"XDG_DATA_DIRS", ""}})),
            (V{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
  EXPECT_EQ(sa::linux::desktop_folders(EnvView::of({})),
            (V{"/usr/local/share/applications", "/usr/share/applications"}));
  EXPECT_EQ(sa::linux::locale(EnvView::of({{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de"}})), "fr_FR");
  EXPECT_EQ(sa::linux::locale(EnvView::of({{"LANG", "\xff"}})), std::nullopt);
}

TEST(Normalize, Table) {
  const std::string png_sig = "\x89PNG\r\n\x1a\n";
  struct Case {
    std::string id, name;
    std::optional<std::string> icon;
    std::optional<std::string> out_id, out_name;
    bool has_icon;
  };
  const Case cases[] = {
      {" Editor ", "Text Editor", png_sig + "data", "Editor", "Text Editor", true},
      {"Editor", "", std::nullopt, "Editor", "Editor", false},
      {"Editor", " \x01\x7f ", std::nullopt, "Editor", "Editor", false},
      {"Editor", "a\x01" "b\xc2\x85" "c", std::nullopt, "Editor", "abc", false},
      {"Editor", std::string(130, 'n'), std::nullopt, "Editor", std::string(128, 'n'), false},
      {"Editor", "x", png_sig + std::string(40'000, 'x'), "Editor", "x", false},
      {"Editor", "x", png_sig, "Editor", "x", true},
      {"Editor", "x", std::string("GIF89a.."), "Editor", "x", false},
      {std::string(256, 'e'), "x", std::nullopt, std::string(256, 'e'), "x", false},
      {std::string(300, 'e'), "x", std::nullopt, std::nullopt, std::nullopt, false},
      {"a/b", "x", std::nullopt, std::nullopt, std::nullopt, false},
      {"a\\b", "x", std::nullopt, std::nullopt, std::nullopt, false},
      {"a\x1f", "x", std::nullopt, std::nullopt, std::nullopt, false},
      {"   ", "x", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto got = sa::normalize(c.id, c.name, c.icon);
    ASSERT_EQ(got.has_value(), c.out_id.has_value()) << c.id;
    if (!got) continue;
    EXPECT_EQ(got->id, *c.out_id);
    EXPECT_EQ(got->name, *c.out_name);
    EXPECT_EQ(got->icon_png.has_value(), c.has_icon) << c.id;
    if (got->icon_png) {
      EXPECT_TRUE(got->icon_png->starts_with("data:image/png;base64,iVBORw0KGg")) << *got->icon_png;
    }
  }
}

}  // namespace
