// The vault against tests/support/secret-stub on the private bus, for what a
// headless gnome-keyring cannot show: a provider that refuses the encrypted
// session, and an unlock prompt that the user dismisses.
#include <gtest/gtest.h>

#include <algorithm>

#include "stub.hpp"
#include "tandrill/user_native/token_vault.hpp"

using namespace tandrill;
using tandrill::testing::SecretStub;
using user_native::TokenVault;

namespace {

// The match is on the start of a logged call, so a head that includes an argument, such as
// "OpenSession plain", counts just the calls made with it, and a bare method name counts them
// whatever follows.
std::size_t count_starting(const std::vector<std::string>& calls, const std::string& head) {
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(head); });
}

// The sessions opened (their paths), and those closed.
std::vector<std::string> opened(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    // A refused request opened nothing: its last word is "refused", which would otherwise be
    // listed as if it were a session path.
    if (!c.starts_with("org.freedesktop.Secret.Service.OpenSession ") || c.ends_with(" refused")) continue;
    // The path is the last word: from a line ending in "plain /s/1", rfind finds the space before
    // "/s/1" and the +1 skips it.
    out.push_back(c.substr(c.rfind(' ') + 1));
  }
  return out;
}
// Paths keep the order of the log and duplicates stay in, so comparing this with opened() also
// fails on a session closed twice, or closed out of turn.
std::vector<std::string> closed(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.starts_with("org.freedesktop.Secret.Session.Close ")) out.push_back(c.substr(c.rfind(' ') + 1));
  return out;
}

TEST(VaultOnStub, WithoutAnEncryptedSessionNoSecretCrossesTheBus) {
  SecretStub stub({"refuse-dh"});
  ASSERT_TRUE(stub.ready());
  auto v = TokenVault::system("app.tandrill.desktop", "session_token");
  ASSERT_TRUE(v);
  const std::string expected =
      "PlatformFailure: Platform secure storage failure: Crypto error: the secret service offers no encrypted "
      "transfer session";
  auto got = v->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), expected);
  auto set = v->set("never sent");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), expected);
  auto removed = v->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);

  // Taken after all three operations, so each count below is the total for one get, one set and
  // one remove.
  const auto calls = stub.calls();
  // libsecret asked for DH, was refused, and fell back to plain each time.
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Service.OpenSession dh-ietf1024"), 3u);
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Service.OpenSession plain"), 3u);
  // SearchItems is in the list because the vault has to give up before it even looks for the item,
  // not just before it moves a secret.
  for (const char* method : {"org.freedesktop.Secret.Collection.CreateItem", "org.freedesktop.Secret.Item.SetSecret",
                             "org.freedesktop.Secret.Item.GetSecret", "org.freedesktop.Secret.Service.GetSecrets",
                             "org.freedesktop.Secret.Item.Delete", "org.freedesktop.Secret.Service.SearchItems"})
    EXPECT_EQ(count_starting(calls, method), 0u) << method;
  // The plain session that libsecret fell back to is not used for a secret, but it still has to be
  // closed.
  EXPECT_EQ(closed(calls), opened(calls));
}

TEST(VaultOnStub, ADismissedUnlockPromptIsNoStorageAccessAndEverySessionCloses) {
  SecretStub stub({"dismiss"});
  ASSERT_TRUE(stub.ready());
  auto v = TokenVault::system("app.tandrill.desktop", "session_token");
  ASSERT_TRUE(v);
  const std::string expected =
      "NoStorageAccess: Couldn't access platform secure storage: Secret Service: unlock prompt was dismissed";
  auto got = v->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), expected);
  auto set = v->set("x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), expected);
  auto removed = v->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);

  const auto calls = stub.calls();
  // One prompt for each operation: a dismissal is not remembered, so the next operation asks
  // again.
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Prompt.Prompt"), 3u);
  // After the dismissal nothing may be read, written or deleted.
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Service.GetSecrets"), 0u);
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Item.SetSecret"), 0u);
  EXPECT_EQ(count_starting(calls, "org.freedesktop.Secret.Item.Delete"), 0u);
  const auto sessions = opened(calls);
  // The count keeps the next comparison from passing on two empty lists.
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_EQ(closed(calls), sessions);
}

}  // namespace

namespace {

// The secret itself travels encrypted for the session; the vault reads it
// only when its content type is exactly "text/plain".
TEST(VaultOnStub, OnlyTextPlainSecretsAreRead) {
  // Here nullopt stands for the MIME type error, not for a missing entry. The last row begins with
  // "text/plain", so a check of the prefix alone would wrongly let it through.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/plain", "stub secret"},
      {"application/octet-stream", std::nullopt},
      {"text/plain; charset=utf8", std::nullopt},
  };
  for (const auto& [type, secret] : cases) {
    // The content type is fixed when the stub is made, so each row needs a stub of its own, which
    // lives until the end of the iteration.
    SecretStub stub({"content-type", type});
    ASSERT_TRUE(stub.ready()) << type;
    auto got = TokenVault::system("app.tandrill.desktop", "session_token")->get();
    if (secret) {
      ASSERT_TRUE(got) << type << ": " << got.error();
      // Both sides are optionals, so a get that succeeds but finds no entry fails here too.
      EXPECT_EQ(*got, secret) << type;
    } else {
      ASSERT_FALSE(got) << type;
      EXPECT_EQ(got.error(), "PlatformFailure: Platform secure storage failure: Secrets must have MIME type text/plain")
          << type;
    }
  }
}

// A secret that does not decrypt is a failure of the transfer encryption.
TEST(VaultOnStub, ASecretThatDoesNotDecryptIsACryptoError) {
  // The content type is the accepted one, so the MIME type check cannot be what makes this get
  // fail.
  SecretStub stub({"content-type", "text/plain", "corrupt"});
  ASSERT_TRUE(stub.ready());
  auto got = TokenVault::system("app.tandrill.desktop", "session_token")->get();
  ASSERT_FALSE(got);
  // Just the head is compared; the detail after "Crypto error: " is left open and printed on
  // failure.
  EXPECT_TRUE(got.error().starts_with("PlatformFailure: Platform secure storage failure: Crypto error: ")) << got.error();
}

}  // namespace
