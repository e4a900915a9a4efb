// The package kind: the rule, and real copies of a built program patched by
// the packaging script.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/updater.hpp"

using namespace tandrill;
namespace fs = std::filesystem;

namespace {

// A copy of this binary runs only this probe and prints what it finds; the
// suite itself never runs it.
TEST(BundleKindProbe, DISABLED_Print) {
  if (!std::getenv("TANDRILL_BUNDLE_PROBE")) return;
  std::printf("is_auto_update_supported=%d\n", updater::is_auto_update_supported() ? 1 : 0);
  // Asked twice: a run answers the same value on every call.
  std::printf("again=%d\n", updater::is_auto_update_supported() ? 1 : 0);
  auto target = updater::restart_target();
  std::printf("restart_target=%s\n", target ? "ok" : target.error().c_str());
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

struct Scratch {
  fs::path path;
  Scratch() {
    std::string t = (fs::temp_directory_path() / "tandrill-bundle.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(path); }
};

const std::string kScript = std::string(TANDRILL_SOURCE_DIR) + "/scripts/set-bundle-kind";

TEST(BundleKind, OnlyAnApplicationImageWithAppimageSetSupportsUpdates) {
  Scratch s;
  struct Kind {
    const char* name;  // none: unpatched
    bool appimage;
  };
  const Kind kinds[] = {{nullptr, false}, {"appimage", true}, {"deb", false}, {"rpm", false}};
  for (const auto& k : kinds) {
    auto copy = s.path / (k.name ? k.name : "unpatched");
    fs::copy_file(self(), copy);
    if (k.name) {
      ASSERT_EQ(std::system((kScript + " " + copy.string() + " " + k.name).c_str()), 0);
    }
    struct Env {
      const char* prefix;
      bool set;
    };
    const Env envs[] = {{"env -u APPIMAGE", false}, {"env APPIMAGE=", true}, {"env APPIMAGE=/opt/x.AppImage", true}};
    for (const auto& e : envs) {
      SCOPED_TRACE(std::string(k.name ? k.name : "unpatched") + " / " + e.prefix);
      auto out = run(std::string(e.prefix) + " TANDRILL_BUNDLE_PROBE=1 " + copy.string() +
                     " --gtest_also_run_disabled_tests --gtest_filter=BundleKindProbe.DISABLED_Print");
      bool expected = k.appimage && e.set;
      EXPECT_NE(out.find(std::string("is_auto_update_supported=") + (expected ? "1" : "0")), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("again=") + (expected ? "1" : "0")), std::string::npos) << out;
      // An application image restarts its own file; a missing one is refused
      // before anything is released. Other builds restart /proc/self/exe.
      const std::string target = "restart_target=ok";
      if (expected)
        EXPECT_NE(out.find(std::string(e.prefix).ends_with("=") ? "restart_target=: No such file or directory"
                                                                 : "restart_target=/opt/x.AppImage: No such file or directory"),
                  std::string::npos) << out;
      else
        EXPECT_NE(out.find(target), std::string::npos) << out;
    }
  }
}

TEST(BundleKind, TheScriptRefusesAFileWithoutExactlyOneMarker) {
  Scratch s;
  const std::string prefix = std::string("TANDRILL_BUNDLE_") + "KIND_IS_";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"none", "no marker here"}, {"two", prefix + "UNK and " + prefix + "UNK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = s.path / c.name;
    std::ofstream(file) << c.text;
    int status = std::system((kScript + " " + file.string() + " deb 2>/dev/null").c_str());
    EXPECT_NE(status, 0);
    std::ifstream in(file);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), c.text);
  }
  auto one = s.path / "one";
  std::ofstream(one) << "x" << prefix << "UNKy";
  ASSERT_EQ(std::system((kScript + " " + one.string() + " rpm").c_str()), 0);
  std::ifstream in(one);
  std::stringstream now;
  now << in.rdbuf();
  EXPECT_EQ(now.str(), "x" + prefix + "RPMy");
}

TEST(BundleKind, TheRuleKeepsTheFourKindsApart) {
  using updater::BundleKind;
  EXPECT_TRUE(updater::is_appimage(BundleKind::AppImage, true));
  EXPECT_FALSE(updater::is_appimage(BundleKind::AppImage, false));
  for (auto k : {BundleKind::Unknown, BundleKind::Deb, BundleKind::Rpm}) {
    EXPECT_FALSE(updater::is_appimage(k, true));
    EXPECT_FALSE(updater::is_appimage(k, false));
  }
}

}  // namespace
