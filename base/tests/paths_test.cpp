// Home and XDG data folders from the environment.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tandrill/base/paths.hpp"

namespace tandrill::base::paths {
namespace {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ~EnvGuard() { set(old_ ? old_->c_str() : nullptr); }
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::filesystem::path passwd_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? std::filesystem::path(pw->pw_dir) : std::filesystem::path();
}

TEST(Paths, HomeAndDataHomeTable) {
  EnvGuard home("HOME"), xdg("XDG_DATA_HOME");
  struct Case {
    const char* home;
    const char* xdg;
    std::filesystem::path expected_home;
    std::filesystem::path expected_data;
  };
  const Case cases[] = {
      {"/h", nullptr, "/h", "/h/.local/share"},
      {"/h", "/x/data", "/h", "/x/data"},
      {"/h", "relative", "/h", "/h/.local/share"},
      {"/h", "", "/h", "/h/.local/share"},
      // Without HOME the passwd entry answers.
      {"", nullptr, passwd_home(), passwd_home() / ".local/share"},
      {nullptr, "/x", passwd_home(), "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    home.set(c.home);
    xdg.set(c.xdg);
    EXPECT_EQ(home_dir(), c.expected_home);
    EXPECT_EQ(xdg_data_home(), c.expected_data);
  }
}

}  // namespace
}  // namespace tandrill::base::paths
