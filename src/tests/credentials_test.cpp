// The credential commands' frame over an injected vault: argument refusal,
// pass-through of the vault's answers, and a job that throws.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "credentials_support.hpp"

using namespace tandrill;
using tandrill::testing::CredentialsFixture;
using shell::Value;

namespace {

// An in-memory store that records each operation as "op:service/account".
struct Recorder {
  std::mutex mutex;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> calls;
  std::optional<std::string> failure;
  bool throws = false;

  credentials::VaultOps ops() {
    credentials::VaultOps o;
    o.get = [this](const std::string& s, const std::string& a) -> credentials::Result<std::optional<std::string>> {
      std::lock_guard lock(mutex);
      calls.push_back("get:" + s + "/" + a);
      if (throws) throw std::runtime_error("the vault broke");
      if (failure) return std::unexpected(*failure);
      auto it = secrets.find(a);
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    o.set = [this](const std::string& s, const std::string& a, const std::string& v) -> credentials::Result<void> {
      std::lock_guard lock(mutex);
      calls.push_back("set:" + s + "/" + a);
      if (throws) throw std::runtime_error("the vault broke");
      if (failure) return std::unexpected(*failure);
      secrets[a] = v;
      return {};
    };
    o.remove = [this](const std::string& s, const std::string& a) -> credentials::Result<void> {
      std::lock_guard lock(mutex);
      calls.push_back("delete:" + s + "/" + a);
      if (throws) throw std::runtime_error("the vault broke");
      if (failure) return std::unexpected(*failure);
      secrets.erase(a);
      return {};
    };
    return o;
  }
};

TEST(CredentialCommands, EachCommandReachesItsOwnAccountWithOneOperation) {
  Recorder rec;
  CredentialsFixture f(rec.ops());
  const std::pair<const char*, const char*> expected[] = {
      {"get_device_ai_token", "get:app.tandrill.desktop/device_ai_token"},
      {"set_device_ai_token", "set:app.tandrill.desktop/device_ai_token"},
      {"get_session_token", "get:app.tandrill.desktop/session_token"},
      {"set_session_token", "set:app.tandrill.desktop/session_token"},
      {"delete_session_token", "delete:app.tandrill.desktop/session_token"},
      {"get_account_key", "get:app.tandrill.desktop/account_key"},
      {"set_account_key", "set:app.tandrill.desktop/account_key"},
      {"delete_account_key", "delete:app.tandrill.desktop/account_key"},
  };
  for (const auto& [cmd, call] : expected) {
    rec.calls.clear();
    auto r = f.call(cmd, tandrill::testing::credential_args(cmd));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    EXPECT_EQ(rec.calls, std::vector<std::string>{call}) << cmd;
  }
  // What the writer stored is what the reader answers; the deleted ones are gone.
  EXPECT_EQ(f.call("get_device_ai_token").value, "t");
  EXPECT_EQ(f.call("get_account_key").value, nullptr);
  EXPECT_EQ(f.call("get_session_token").value, nullptr);
}

TEST(CredentialCommands, ArgumentsTheBridgeRefusesNeverReachTheVault) {
  Recorder rec;
  CredentialsFixture f(rec.ops());
  struct Case {
    const char* cmd;
    Value args;
    const char* error;
  } cases[] = {
      {"set_account_key", {{"token", "x"}},
       "invalid args `value` for command `set_account_key`: command set_account_key missing required key value"},
      {"set_device_ai_token", {{"token", 5}},
       "invalid args `token` for command `set_device_ai_token`: invalid type: integer `5`, expected a string"},
      {"set_session_token", Value::object(),
       "invalid args `token` for command `set_session_token`: command set_session_token missing required key token"},
      {"set_session_token", {{"token", nullptr}},
       "invalid args `token` for command `set_session_token`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.value, c.error) << c.cmd << " " << c.args.dump();
  }
  EXPECT_TRUE(rec.calls.empty());
}

TEST(CredentialCommands, ArgumentsOfTheReadersAndDeletersAreIgnored) {
  Recorder rec;
  rec.secrets["device_ai_token"] = "ai";
  CredentialsFixture f(rec.ops());
  for (const Value& args : {Value::object(), Value{{"token", 5}, {"extra", true}}, Value::array({1})})
    EXPECT_EQ(f.call("get_device_ai_token", args).value, "ai") << args.dump();
  EXPECT_TRUE(f.call("delete_account_key", Value{{"value", 1}}).ok);
}

TEST(CredentialCommands, WritersStoreTheStringUnchanged) {
  Recorder rec;
  CredentialsFixture f(rec.ops());
  for (const std::string& token : {std::string(""), std::string("  padded  "), std::string("a\0b", 3)}) {
    ASSERT_TRUE(f.call("set_session_token", Value{{"token", token}}).ok);
    EXPECT_EQ(rec.secrets["session_token"], token);
    EXPECT_EQ(f.call("get_session_token").value, token);
  }
}

TEST(CredentialCommands, AVaultFailurePassesThroughUnchanged) {
  Recorder rec;
  rec.failure = "NoStorageAccess: Couldn't access platform secure storage: Secret Service: object locked";
  CredentialsFixture f(rec.ops());
  for (const char* cmd : tandrill::testing::kCredentialCommands) {
    auto r = f.call(cmd, tandrill::testing::credential_args(cmd));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, *rec.failure) << cmd;
  }
}

TEST(CredentialCommands, AJobThatThrowsAnswersTaskFailed) {
  Recorder rec;
  rec.throws = true;
  CredentialsFixture f(rec.ops());
  for (const char* cmd : tandrill::testing::kCredentialCommands) {
    auto r = f.call(cmd, tandrill::testing::credential_args(cmd));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, "Credential store task failed: the vault broke") << cmd;
  }
}

}  // namespace
