// The program's secret store with no Secret Service provider on the private
// session bus (tests/support/dbus-session starts nothing on demand), and with
// no bus at all: the commands and the paste permission's read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials_support.hpp"
#include "portal_paste/portal_paste.hpp"
#include "startup/services.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
namespace pp = tandrill::portal_paste;

namespace {

const std::string kUnreachable =
    "PlatformFailure: Platform secure storage failure: No DBus session or Secret Service provider found";

void expect_every_command_unreachable() {
  tandrill::testing::CredentialsFixture f;
  for (const char* cmd : tandrill::testing::kCredentialCommands) {
    auto r = f.call(cmd, tandrill::testing::credential_args(cmd));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, kUnreachable) << cmd;
  }
}

TEST(CredentialsUnreachable, NoProviderOnTheBus) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no private session bus";
  expect_every_command_unreachable();
}

TEST(CredentialsUnreachable, NoBus) {
  // Pinned, so GDBus does not autolaunch a bus (each case is its own process).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  ::unsetenv("DISPLAY");
  expect_every_command_unreachable();
}

TEST(CredentialsUnreachable, ThePastePermissionReadWarnsOnceAndReadsNone) {
  base::log::Capture capture;
  pp::Paster paster(pp::program_parts(startup::program_services()));
  EXPECT_EQ(paster.saved(), std::nullopt);
  EXPECT_EQ(paster.saved(), std::nullopt);
  std::vector<std::string> warnings;
  for (const auto& r : capture.records(pp::kLogTarget))
    if (r.level == base::log::Level::Warn) warnings.push_back(r.message);
  EXPECT_EQ(warnings, std::vector<std::string>{"Could not read the paste permission: " + kUnreachable});
}

}  // namespace
