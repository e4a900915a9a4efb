// Start-up's clipboard folder with the program's own steps: the root and
// its staging folder, the clean-up of old staged files, and the failures
// that stop start-up.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "state/setup.hpp"
#include "tests/clipboard_services.hpp"

namespace {

using namespace tandrill;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tandrill::testing::EnvVar;
using tandrill::testing::ProgramClipboardSteps;
using tandrill::testing::ScriptedServices;
using tandrill::testing::TempDir;

// Uses lstat, so a symlink would report its own mode and not its target's. The mask drops the file
// type bits and keeps the permission, setuid, setgid and sticky bits. The zeroed struct makes a
// missing path read as 0, which fails a comparison with 0700.
int mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Call it after the file's content is written, since a write sets the modification time again.
// Cutting to whole seconds can make the file up to a second older than asked. A failed assertion
// leaves only this helper; the test goes on, marked as failed.
void set_age(const fs::path& p, std::chrono::seconds age) {
  const auto t = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Member order matters here: home comes first because the variables and paths below are built from
// it, and it is destroyed last.
struct ClipboardStartUp : ::testing::Test {
  TempDir home;
  EnvVar h{"HOME", home.path.string()};
  EnvVar d{"XDG_DATA_HOME", (home.path / "data").string()};
  EnvVar c{"XDG_CACHE_HOME", (home.path / "cache").string()};
  std::shared_ptr<ScriptedServices> scripted = std::make_shared<ScriptedServices>();
  shell::App app = shell::App::headless(*context::build());
  // Lies under the XDG_DATA_HOME set above, so the program's own lookup has to arrive at the same
  // path.
  fs::path root = home.path / "data/app.tandrill.desktop/clipboard";
  fs::path staging = root / "staging";

  ClipboardStartUp() { scripted->root = home.path; }

  // Wraps whatever scripted and app hold at the time of the call, so a test may replace both
  // before running again. The monitor stays scripted and the dialogs have no answers prepared.
  std::expected<void, std::string> run() {
    auto dialogs = std::make_shared<shell::dialog::ScriptedProvider>(std::vector<shell::dialog::Answer>{});
    return state::setup(app, {std::make_shared<ProgramClipboardSteps>(scripted), dialogs, "https://site.test"});
  }
};

TEST_F(ClipboardStartUp, RootAndStagingArePrivateAndTheCaptureFindsTheStagingPath) {
  struct Case {
    const char* name;
    bool existing;  // a staging folder from an earlier run, too open
  };
  for (const Case c : {Case{"first run", false}, Case{"an earlier, open staging folder", true}}) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that the first run really has to create the folders.
    fs::remove_all(home.path / "data");
    if (c.existing) {
      // The root is made private here, which leaves staging as the one folder with a wrong mode.
      ASSERT_TRUE(state::create_private_dirs(root));
      fs::create_directory(staging);
      ::chmod(staging.c_str(), 0755);
    }
    // A fresh app, so the state read below can only come from this run.
    app = shell::App::headless(*context::build());
    // Under umask 022 a plain mkdir with 0777 would give 0755, so 0700 shows that the program sets
    // the mode itself. The old mask is put back before the first assertion that could leave the
    // test.
    const auto old = ::umask(022);
    const auto r = run();
    ::umask(old);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(mode_of(root), 0700);
    EXPECT_EQ(mode_of(staging), 0700);
    auto inner = app.state<state::AppState>().inner->lock();
    ASSERT_TRUE(inner);
    // The capture code reads its folder from this state, so it must be the same path whose mode
    // was just checked.
    EXPECT_EQ((*inner)->staging_dir, staging);
  }
}

TEST_F(ClipboardStartUp, StagedFilesOlderThanADayGoAndYoungerOnesStay) {
  fs::create_directories(staging / "folder");
  // The two names around the limit, 24h + 1min and 24h - 1min, pin it to one day, with a minute of
  // slack for the time the test takes.
  const std::pair<const char*, std::chrono::seconds> files[] = {
      {"two-days.png", 48h}, {"a-day-and-a-minute.png", 24h + 1min}, {"an-hour.png", 1h}, {"a-minute-short.png", 24h - 1min}};
  for (const auto& [name, age] : files) {
    std::ofstream(staging / name) << "x";
    set_age(staging / name, age);
  }
  // Older than the limit as well, yet expected to stay: the clean-up takes files, not folders.
  set_age(staging / "folder", 48h);
  ASSERT_TRUE(run());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a-minute-short.png", "an-hour.png", "folder"}));
}

TEST_F(ClipboardStartUp, OutboxFilesOlderThanADayAreSweptAndEmptyFoldersGo) {
  fs::create_directories(root / "outbox" / "stale");
  fs::create_directories(root / "outbox" / "fresh");
  std::ofstream(root / "outbox" / "stale" / "a1") << "sealed";
  // Only the file is aged. Its folder is new, so it must go because it was left empty, not because
  // of its own age.
  set_age(root / "outbox" / "stale" / "a1", 24h + 1min);
  std::ofstream(root / "outbox" / "fresh" / "a1") << "sealed";
  set_age(root / "outbox" / "fresh" / "a1", 1h);
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(root / "outbox" / "stale"));
  EXPECT_TRUE(fs::exists(root / "outbox" / "fresh" / "a1"));
}

TEST_F(ClipboardStartUp, AFolderThatCannotBeMadeStopsStartUpWithItsText) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    // The last scripted call expected before start-up stops.
    std::string last_step;
  };
  const Case cases[] = {
      {"the application data folder is a file",
       [&] {
         // A regular file stands where a parent of the root belongs, so creating the root fails
         // with the system's text for ENOTDIR.
         fs::create_directories(home.path / "data");
         std::ofstream(home.path / "data/app.tandrill.desktop") << "x";
       },
       "Not a directory", "registry"},
      {"staging is a file",
       [&] {
         // The root is fine here and a file holds the staging name, so the failure comes one step
         // later, as EEXIST.
         fs::create_directories(root);
         std::ofstream(staging) << "x";
       },
       "File exists", "registry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a file where the second needs a folder.
    fs::remove_all(home.path / "data");
    c.arrange();
    // A new object starts with an empty call list. Its root must be set again, as the fixture's
    // constructor did for the first one.
    scripted = std::make_shared<ScriptedServices>();
    scripted->root = home.path;
    app = shell::App::headless(*context::build());
    const auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    const auto calls = scripted->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.last_step);
    // The monitor must not have been started for a folder that could not be made.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "monitor"), 0);
  }
}

}  // namespace
