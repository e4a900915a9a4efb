// The vault on a private session bus that has no Secret Service provider
// (tests/support/dbus-session starts nothing on demand), and with no bus at
// all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tandrill/user_native/token_vault.hpp"

using tandrill::user_native::TokenVault;

namespace {

const std::string kUnreachable =
    "PlatformFailure: Platform secure storage failure: No DBus session or Secret Service provider found";

void expect_every_operation_unreachable() {
  // Making the vault talks to no service, so it still succeeds.
  auto v = TokenVault::system("app.tandrill.desktop", "session_token");
  ASSERT_TRUE(v);
  auto got = v->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kUnreachable);
  auto set = v->set("x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), kUnreachable);
  auto removed = v->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kUnreachable);
}

TEST(VaultUnreachable, NoProviderOnTheBus) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no private session bus";
  expect_every_operation_unreachable();
}

TEST(VaultUnreachable, NoBus) {
  // Pinned, so GDBus does not try to autolaunch a bus; each test case runs
  // in a process of its own, before any connection is made.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  ::unsetenv("DISPLAY");
  expect_every_operation_unreachable();
}

TEST(VaultErrors, KindsAndDescriptions) {
  using tandrill::user_native::error_text;
  using tandrill::user_native::Kind;
  EXPECT_EQ(error_text(Kind::NoEntry, ""), "NoEntry: No matching entry found in secure storage");
  EXPECT_EQ(error_text(Kind::BadEncoding, ""), "BadEncoding: Data is not UTF-8 encoded");
  EXPECT_EQ(error_text(Kind::NoStorageAccess, "Secret Service: object locked"),
            "NoStorageAccess: Couldn't access platform secure storage: Secret Service: object locked");
  EXPECT_EQ(error_text(Kind::Ambiguous, "2 credentials: /a, /b"), "Ambiguous: Entry is matched by 2 credentials: /a, /b");
}

}  // namespace
