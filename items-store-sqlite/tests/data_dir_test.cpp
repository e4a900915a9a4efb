// Where the history lives and how its folder is made.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "tandrill/store/data_dir.hpp"
#include "test_support.hpp"

namespace tandrill::store {
namespace {

using std::filesystem::path;
using testing::TempDir;

// A non-empty override is returned exactly as given, without the application name. Otherwise the
// name is appended to the base, and with neither there is no result.
TEST(DataDir, FromNamedTable) {
  struct Case {
    std::optional<std::string> override_value;
    std::optional<path> base;
    std::optional<path> expected;
  };
  const Case cases[] = {
      {std::nullopt, path("/home/u/.local/share"), path("/home/u/.local/share/app.tandrill.desktop")},
      {"", path("/home/u/.local/share"), path("/home/u/.local/share/app.tandrill.desktop")},  // empty = unset
      {"/srv/history", path("/b"), path("/srv/history")},
      {"relative/dir", path("/b"), path("relative/dir")},  // kept relative
      {" padded ", path("/b"), path(" padded ")},          // not trimmed
      {"/o", std::nullopt, path("/o")},
      {std::nullopt, std::nullopt, std::nullopt},  // no home, no base
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir::data_dir_from_named(c.override_value, c.base, "app.tandrill.desktop"), c.expected)
        << c.override_value.value_or("(unset)");
  }
}

// Remembers one environment variable and puts it back on destruction, so a test can change the
// process-wide environment without affecting later tests. An unset variable is unset again, not
// left as an empty string.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDir, DefaultFollowsTheEnvironment) {
  EnvGuard override_var("TANDRILL_DATA_DIR"), xdg("XDG_DATA_HOME"), home("HOME");
  struct Case {
    const char* override_value;
    const char* xdg;
    const char* home;
    std::optional<path> expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/h", path("/h/.local/share/app.tandrill.desktop")},
      {"", "/x/data", "/h", path("/x/data/app.tandrill.desktop")},
      {nullptr, "relative/data", "/h", path("/h/.local/share/app.tandrill.desktop")},  // relative XDG ignored
      {"rel", "/x", "/h", path("rel")},
  };
  // Each round writes all three variables, with nullptr meaning unset, so nothing carries over
  // from the round before.
  for (const auto& c : cases) {
    override_var.set(c.override_value);
    xdg.set(c.xdg);
    home.set(c.home);
    EXPECT_EQ(data_dir::default_data_dir(), c.expected);
  }
}

TEST(DataDir, CreatePrivateDir) {
  TempDir tmp;
  // Under this mask a plain mkdir with mode 0777 would give 0755, so 0700 on each level has to
  // come from the function. The mask belongs to the whole process and is restored right after the
  // call.
  const mode_t old_mask = ::umask(022);
  EXPECT_TRUE(data_dir::create_private_dir(tmp / "a/b/c"));
  ::umask(old_mask);
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(testing::mode_of(tmp / sub), 0700u) << sub;

  // An existing folder is accepted and keeps its mode.
  ::chmod((tmp / "a/b").c_str(), 0755);
  EXPECT_TRUE(data_dir::create_private_dir(tmp / "a/b"));
  EXPECT_EQ(testing::mode_of(tmp / "a/b"), 0755u);

  // The temporary stream closes at the end of the statement, so a regular file stands where a
  // folder is needed, first as a parent and then as the target itself.
  std::ofstream(tmp / "file") << "x";
  auto r = data_dir::create_private_dir(tmp / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(data_dir::create_private_dir(tmp / "file").error().io_code(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace tandrill::store
