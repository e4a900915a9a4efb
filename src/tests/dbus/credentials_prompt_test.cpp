// A credential command waiting on an unlock prompt, against the stub provider
// (tests/support/secret-stub) on the private bus: the call stays open until
// the prompt ends, and other calls are answered meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "credentials_support.hpp"
#include "stub.hpp"

using namespace tandrill;
using namespace std::chrono_literals;

namespace {

bool recorded(const tandrill::testing::SecretStub& stub, const std::string& head) {
  for (const auto& c : stub.calls())
    if (c.starts_with(head)) return true;
  return false;
}

TEST(CredentialsPrompt, ACallWaitsForThePromptWhileOthersAreAnswered) {
  // Only "session_token" matches, in a locked collection; the prompt is held
  // until the release file appears.
  tandrill::testing::SecretStub stub({"dismiss", "hold", "session_token"});
  ASSERT_TRUE(stub.ready());
  tandrill::testing::CredentialsFixture f;

  auto session = f.send("get_session_token");
  while (!recorded(stub, "org.freedesktop.Secret.Prompt.Prompt")) std::this_thread::sleep_for(10ms);
  auto device = f.send("get_device_ai_token");
  auto answered = device.get();
  EXPECT_TRUE(answered.ok) << answered.value.dump();
  EXPECT_EQ(answered.value, nullptr);
  // Still held: the prompt has not ended.
  EXPECT_EQ(session.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(recorded(stub, "org.freedesktop.Secret.Prompt.Completed"));

  std::ofstream(stub.ready_file() + ".release").put('\n');
  auto r = session.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "NoStorageAccess: Couldn't access platform secure storage: Secret Service: unlock prompt was dismissed");
  EXPECT_TRUE(recorded(stub, "org.freedesktop.Secret.Prompt.Completed"));
}

}  // namespace
