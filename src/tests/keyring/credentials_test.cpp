// The credential commands and the program's secret slots against a real,
// unlocked gnome-keyring on a private bus (tests/support/dbus-session, then
// tests/support/keyring); secret-tool reads what the program stored.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "credentials_support.hpp"
#include "portal_paste/portal_paste.hpp"
#include "startup/services.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using shell::Value;

namespace {

// Asks a second client of the keyring, so a match shows what is really stored and not what the
// program remembers. An account without a secret gives an empty string, as a stored empty secret
// would. The account goes into a shell command unquoted, so it must be a plain word.
std::string lookup(const std::string& account) {
  std::string out;
  FILE* pipe = ::popen(("secret-tool lookup service app.tandrill.desktop username " + account).c_str(), "r");
  if (!pipe) return "(no secret-tool)";
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// A missing secret is a success with null, not an error, and deleting one that is not there
// succeeds each time. The accounts must be empty when this runs.
TEST(CredentialCommandsOnKeyring, EmptyAccountsReadNullAndDeleteTwice) {
  tandrill::testing::CredentialsFixture f;
  for (const char* cmd : {"get_session_token", "get_account_key", "get_device_ai_token"}) {
    auto r = f.call(cmd);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    EXPECT_EQ(r.value, nullptr) << cmd;
  }
  for (int i = 0; i < 2; ++i) {
    auto r = f.call("delete_account_key");
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
  }
}

TEST(CredentialCommandsOnKeyring, WrittenSecretsAreReadBackAndSeenByOtherClients) {
  // Every record, Debug included, is scanned for the secrets at the end.
  base::log::Capture capture;
  tandrill::testing::CredentialsFixture f;
  // An empty token counts as stored: it reads back as "", where a missing one reads as null.
  ASSERT_TRUE(f.call("set_session_token", Value{{"token", ""}}).ok);
  EXPECT_EQ(f.call("get_session_token").value, "");
  ASSERT_TRUE(f.call("set_session_token", Value{{"token", "session-ü"}}).ok);
  ASSERT_TRUE(f.call("set_account_key", Value{{"value", "{\"key\":1}"}}).ok);
  ASSERT_TRUE(f.call("set_device_ai_token", Value{{"token", "ai-token"}}).ok);
  EXPECT_EQ(f.call("get_session_token").value, "session-ü");
  EXPECT_EQ(f.call("get_account_key").value, "{\"key\":1}");
  EXPECT_EQ(f.call("get_device_ai_token", Value{{"ignored", 1}}).value, "ai-token");
  EXPECT_EQ(lookup("session_token"), "session-ü");
  EXPECT_EQ(lookup("account_key"), "{\"key\":1}");
  EXPECT_EQ(lookup("device_ai_token"), "ai-token");

  EXPECT_EQ(f.call("delete_session_token").value, nullptr);
  EXPECT_EQ(f.call("get_session_token").value, nullptr);
  // lookup cannot tell a removed secret from an empty one; the null reply just above does.
  EXPECT_EQ(lookup("session_token"), "");
  // A refused write leaves the stored secret as it was.
  auto refused = f.call("set_account_key", Value{{"token", "never-stored-secret"}});
  EXPECT_FALSE(refused.ok);
  // The value came under the wrong key, and the error must not repeat it.
  EXPECT_EQ(refused.value.get<std::string>().find("never-stored-secret"), std::string::npos);
  EXPECT_EQ(f.call("get_account_key").value, "{\"key\":1}");

  for (const auto& r : capture.records())
    for (const char* secret : {"session-ü", "{\"key\":1}", "ai-token", "never-stored-secret"})
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
}

TEST(ProgramSecretSlotsOnKeyring, ThePastePermissionOutlivesItsProcessAndIsRemoved) {
  base::log::Capture capture;
  {
    portal_paste::Paster paster(portal_paste::program_parts(startup::program_services()));
    EXPECT_EQ(paster.saved(), std::nullopt);
    paster.remember("T1");
    paster.store();
  }
  EXPECT_EQ(lookup("paste_permission"), "T1");
  {
    // As a new process would: a fresh paster reads it at first use.
    portal_paste::Paster again(portal_paste::program_parts(startup::program_services()));
    EXPECT_EQ(again.saved(), std::optional<std::string>("T1"));
    // Remembering no value and then storing removes the secret; it does not write an empty one.
    again.remember(std::nullopt);
    again.store();
  }
  EXPECT_EQ(lookup("paste_permission"), "");
  EXPECT_TRUE(capture.records(portal_paste::kLogTarget).empty() ||
              std::none_of(capture.records().begin(), capture.records().end(),
                           [](const base::log::Record& r) { return r.level >= base::log::Level::Warn; }));
  // The permission itself must not appear in a record at any level.
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T1"), std::string::npos) << r.message;
}

// Each account is written, seen from outside, deleted and read again before the next one, so a
// mix-up of slots would show at the account concerned.
TEST(ProgramSecretSlotsOnKeyring, DeleteSecretRemovesEachAccount) {
  auto services = startup::program_services();
  for (const char* account : {"session_token", "account_key", "device_ai_token", "paste_permission"}) {
    ASSERT_TRUE(services->set_secret("app.tandrill.desktop", account, "s"));
    EXPECT_EQ(lookup(account), "s");
    ASSERT_TRUE(services->delete_secret("app.tandrill.desktop", account));
    EXPECT_EQ(lookup(account), "");
    // The outer result says that the read worked, and the empty optional inside it that there is
    // no secret.
    EXPECT_EQ(*services->get_secret("app.tandrill.desktop", account), std::nullopt);
  }
}

}  // namespace
