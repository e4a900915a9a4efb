// Uninstall over a temporary home with scripted dialogs and a recording vault.
#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tests/scripted_services.hpp"
#include "uninstall/uninstall.hpp"

using namespace tandrill;
using tandrill::testing::EnvVar;
using tandrill::testing::ScriptedServices;
using tandrill::testing::TempDir;
using shell::dialog::Answer;
namespace fs = std::filesystem;

namespace {

struct UninstallFixture : ::testing::Test {
  // Has to stay the first member. The members below are built from its path, and as the first one
  // it is also destroyed last.
  TempDir home;
  EnvVar h{"HOME", home.path.string()};
  EnvVar d{"XDG_DATA_HOME", (home.path / ".local/share").string()};
  EnvVar c{"XDG_CACHE_HOME", (home.path / ".cache").string()};
  EnvVar g{"XDG_CONFIG_HOME", (home.path / ".config").string()};
  // Tests that need a value here, or for APPIMAGE, set it with an EnvVar of their own for the
  // length of the test.
  EnvVar o{"TANDRILL_DATA_DIR", std::nullopt};
  EnvVar i{"APPIMAGE", std::nullopt};
  std::shared_ptr<ScriptedServices> services = std::make_shared<ScriptedServices>();
  shell::App app = shell::App::headless(*context::build());
  // These paths have to agree with the XDG folders set above, or the tests would look at folders
  // the uninstall never visits.
  fs::path data = home.path / ".local/share/app.tandrill.desktop";
  fs::path cache = home.path / ".cache/app.tandrill.desktop";
  fs::path config = home.path / ".config/app.tandrill.desktop";
  fs::path autostart_entry = home.path / ".config/autostart/Tandrill.desktop";
  // The doubled ending is right: the application id itself ends in ".desktop", and the file
  // extension follows it.
  fs::path desktop_entry = home.path / ".local/share/applications/app.tandrill.desktop.desktop";

  UninstallFixture() {
    services->root = home.path;
    app.manage(state::AppState{});
    auto m = autostart::Manager::create("Tandrill", "\"/usr/bin/tandrill-desktop\"");
    (*app.state<state::AppState>().inner->lock())->launch_at_login = std::move(*m);
    // set_auto_start receives just the app, so the manager has to be in the app's state before
    // this call.
    EXPECT_TRUE(autostart::set_auto_start(app, true));
    // The nested folders make sure that whole trees are removed and not just empty folders.
    for (const auto& dir : {data / "logs", data / "webview/localstorage", cache / "drag-out", config})
      fs::create_directories(dir);
    std::ofstream(data / "tandrill.db") << "db";
    fs::create_directories(desktop_entry.parent_path());
    std::ofstream(desktop_entry) << "[Desktop Entry]";
  }

  uninstall::Deps deps(std::vector<Answer> answers, bool appimage = false) {
    // Each call makes a new provider and keeps it in the fixture, so shown() reports the dialogs
    // of the latest run alone.
    dialogs = std::make_shared<shell::dialog::ScriptedProvider>(std::move(answers));
    uninstall::Deps d;
    d.services = services;
    d.dialogs = dialogs;
    d.appimage = appimage;
    d.home = home.path;
    d.remove_tree = [this](const fs::path& p) {
      removals.push_back(p);
      // Returns before anything is deleted, so the chosen path is still there for a later run to
      // remove.
      if (failing && p == *failing) return std::make_error_code(std::errc::permission_denied);
      // With an error code passed in, remove_all reports failures through it instead of throwing a
      // filesystem error. A path that does not exist is not an error for it.
      std::error_code ec;
      fs::remove_all(p, ec);
      return ec;
    };
    return d;
  }
  std::shared_ptr<shell::dialog::ScriptedProvider> dialogs;
  std::vector<fs::path> removals;
  std::optional<fs::path> failing;

  // Picks the vault entries out of the recorded calls and cuts off the seven characters of
  // "secret:". The order of the calls is kept, so tests can compare it.
  std::vector<std::string> secrets() {
    std::vector<std::string> out;
    for (const auto& c : services->calls())
      if (c.starts_with("secret:")) out.push_back(c.substr(7));
    return out;
  }
};

TEST_F(UninstallFixture, CancelChangesNothing) {
  ASSERT_TRUE(uninstall::uninstall_app(app, deps({Answer::Other})));
  EXPECT_TRUE(fs::exists(autostart_entry));
  EXPECT_TRUE(fs::exists(data / "tandrill.db"));
  // The secrets have to survive as well as the files, so the question must come before the first
  // erasing step.
  EXPECT_TRUE(secrets().empty());
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  const auto& m = shown[0];
  EXPECT_EQ(m.title, "Erase all Tandrill data and uninstall?");
  EXPECT_EQ(m.ok_label, "Erase and Uninstall");
  EXPECT_EQ(m.cancel_label, "Cancel");
  EXPECT_FALSE(m.default_ok) << "a destructive default";
}

// The single scripted answer goes to the first question. The package dialog offers no cancel
// button, and the run succeeds without a second answer.
TEST_F(UninstallFixture, ConfirmErasesEverythingAndShowsThePackageDialog) {
  std::ofstream(home.path / "entry.desktop") << "x";
  ASSERT_TRUE(uninstall::uninstall_app(app, deps({Answer::Confirm})));
  EXPECT_FALSE(fs::exists(autostart_entry));
  // Compared as a list, so the order in which the secrets are removed is fixed along with their
  // names.
  EXPECT_EQ(secrets(), (std::vector<std::string>{"session_token", "account_key", "device_ai_token", "paste_permission"}));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(home.path / "entry.desktop"));
  EXPECT_TRUE(fs::exists(home.path)) << "the home folder itself stays";
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "Remove the Tandrill package");
  EXPECT_EQ(shown[1].message,
            "Your Tandrill data is erased. Remove the tandrill package with your package manager to finish.");
  EXPECT_FALSE(shown[1].cancel_label);
}

TEST_F(UninstallFixture, AnApplicationImageIsDeletedWithoutTheSecondDialog) {
  auto image = home.path / "Tandrill.AppImage";
  std::ofstream(image) << "ELF";
  // Lasts until the end of the test, so the variable is still set while the uninstall runs.
  EnvVar set("APPIMAGE", image.string());
  ASSERT_TRUE(uninstall::uninstall_app(app, deps({Answer::Confirm}, true)));
  EXPECT_FALSE(fs::exists(image));
  // Deleting the image completes the removal, so no package is left for the user to remove and one
  // dialog is enough.
  EXPECT_EQ(dialogs->shown().size(), 1u);
}

TEST_F(UninstallFixture, AnAppimageNamingAFolderIsRefused) {
  auto folder = home.path / "NotAnImage";
  fs::create_directory(folder);
  EnvVar set("APPIMAGE", folder.string());
  auto r = uninstall::uninstall_app(app, deps({Answer::Confirm}, true));
  ASSERT_FALSE(r);
  // The user has confirmed, and the run still ends in an error: a folder under this name is not
  // treated as an image, and its contents stay.
  EXPECT_EQ(r.error(), "Could not erase " + folder.string() + ": not an application image file");
  EXPECT_TRUE(fs::exists(folder));
}

// The removal runs through secrets, data and cache before config and the desktop entry. A failure
// at the cache therefore leaves the first two done and the last two untouched.
TEST_F(UninstallFixture, AFailedRemovalStopsThereAndARepeatFinishes) {
  std::ofstream(home.path / "entry.desktop") << "x";
  failing = cache;
  auto r = uninstall::uninstall_app(app, deps({Answer::Confirm}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not erase " + cache.string() + ": Permission denied");
  EXPECT_EQ(secrets().size(), 4u);
  EXPECT_FALSE(fs::exists(data)) << "earlier steps stay done";
  EXPECT_TRUE(fs::exists(config)) << "later steps do not run";
  EXPECT_TRUE(fs::exists(home.path / "entry.desktop"));

  failing.reset();
  // The second run meets a data folder that is already gone. A missing path counts as removed, so
  // the run gets past it and finishes the rest.
  ASSERT_TRUE(uninstall::uninstall_app(app, deps({Answer::Confirm})));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(home.path / "entry.desktop"));
}

TEST(DataFolderRule, DeletesOnlyWhatTheStoreMade) {
  TempDir t;
  // Two levels deep, so that the "home" folder above it can serve as an ancestor in the table.
  auto home = t.path / "home/user";
  fs::create_directories(home);
  auto only_store = t.path / "only-store";
  // One subfolder and several files, among them a temporary device-id file, all belong to the
  // store. Together they still allow the whole folder to go.
  fs::create_directories(only_store / "asset-owners");
  for (const char* n : {"tandrill.db", "tandrill.db-wal", "tandrill.db-shm", "tandrill.db-journal", "device-id",
                        ".device-id-1234.tmp"})
    std::ofstream(only_store / n) << "x";
  auto mixed = t.path / "mixed";
  fs::create_directories(mixed);
  std::ofstream(mixed / "tandrill.db") << "x";
  std::ofstream(mixed / "thesis.odt") << "x";
  auto empty = t.path / "empty";
  fs::create_directories(empty);

  using A = uninstall::DataFolderPlan::Action;
  // `overridden` tells whether the folder was chosen by the user. In that case its contents
  // decide: store files alone, or nothing, let the folder go, and one foreign file limits the
  // removal to the store's entries.
  struct Case {
    const char* name;
    fs::path folder;
    bool overridden;
    A action;
  };
  const Case cases[] = {
      {"the app data folder", home / ".local/share/app.tandrill.desktop", false, A::RemoveFolder},
      {"only store files", only_store, true, A::RemoveFolder},
      {"an empty override", empty, true, A::RemoveFolder},
      {"a foreign file", mixed, true, A::RemoveStoreEntries},
      {"the root", "/", true, A::Refuse},
      {"the root unset", "/", false, A::Refuse},
      {"the home folder", home, true, A::Refuse},
      {"the home folder spelt oddly", home / "../user/.", true, A::Refuse},
      {"an ancestor of home", t.path / "home", true, A::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path home/"../user/." has to be resolved before it is compared, as it names the home
    // folder in another spelling. The root is refused with either value of the flag.
    EXPECT_EQ(uninstall::plan_data_folder(c.folder, c.overridden, home).action, c.action);
  }
  auto plan = uninstall::plan_data_folder(mixed, true, home);
  // The plan names the database and not thesis.odt, so the folder stays with the foreign file in
  // it.
  EXPECT_EQ(plan.entries, std::vector<fs::path>{mixed / "tandrill.db"});
}

TEST_F(UninstallFixture, AForeignFileInTheOverriddenFolderIsKeptWithAWarning) {
  auto store = home.path / "store";
  fs::create_directories(store);
  std::ofstream(store / "tandrill.db") << "x";
  std::ofstream(store / "notes.txt") << "mine";
  // Points the uninstall at a folder outside the usual data path, which brings the rule for
  // overridden folders into play.
  EnvVar set("TANDRILL_DATA_DIR", store.string());
  ::testing::internal::CaptureStdout();
  auto r = uninstall::uninstall_app(app, deps({Answer::Confirm}));
  // Flushes before the capture ends, so that a warning still waiting in the log is part of the
  // captured text.
  base::log::flush();
  auto out = ::testing::internal::GetCapturedStdout();
  // Keeping a foreign file is not a failure: the run succeeds and the warning in the log is what
  // tells of it.
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(store / "tandrill.db"));
  EXPECT_TRUE(fs::exists(store / "notes.txt"));
  EXPECT_NE(out.find("[tandrill] [WARN] Kept " + store.string() + ": it holds files that Tandrill did not create"),
            std::string::npos)
      << out;
}

// An empty error code and "no such file" both count as success, which is what lets an interrupted
// uninstall be repeated. Other errors, here a denied permission, become a message naming the path.
TEST(Removed, CountsAMissingPathAsRemoved) {
  EXPECT_TRUE(uninstall::removed("/x", {}));
  EXPECT_TRUE(uninstall::removed("/x", std::make_error_code(std::errc::no_such_file_or_directory)));
  auto r = uninstall::removed("/x", std::make_error_code(std::errc::permission_denied));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not erase /x: Permission denied");
}

}  // namespace
