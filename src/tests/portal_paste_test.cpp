// The remembered paste permission over a vault of the test's own and over
// the program's services, the duration form of the paste's debug line, and
// request_setup_access's argument through the router.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "commands/system_access.hpp"
#include "context/context.hpp"
#include "fake_vault.hpp"
#include "portal_paste/portal_paste.hpp"
#include "scripted_services.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using tandrill::testing::FakeVault;
using tandrill::testing::test_parts;
namespace pp = tandrill::portal_paste;

namespace {

std::vector<std::string> warnings(const base::log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records(pp::kLogTarget))
    if (r.level == base::log::Level::Warn) out.push_back(r.message);
  return out;
}

TEST(PastePermission, TheVaultIsReadOnceWhateverItGives) {
  struct Case {
    const char* what;
    std::optional<std::string> secret;
    std::optional<std::string> open_error, read_error;
    std::optional<std::string> saved;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a stored token", "T1", {}, {}, "T1", {}},
      {"no entry", {}, {}, {}, {}, {}},
      {"a read error", "T1", {}, "No access: the keyring is locked", {},
       {"Could not read the paste permission: No access: the keyring is locked"}},
      {"an open error", "T1", "Platform failure: no secret service", {}, {},
       {"Could not read the paste permission: Platform failure: no secret service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::log::Capture capture;
    auto vault = FakeVault::holding(c.secret);
    vault->change([&](FakeVault::State& s) {
      s.open_error = c.open_error;
      s.read_error = c.read_error;
    });
    pp::Paster paster(test_parts(vault));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paster.saved(), c.saved);
    EXPECT_TRUE(paster.allowed() == c.saved.has_value());
    const auto s = vault->state();
    EXPECT_EQ(s.opens, 1);
    EXPECT_EQ(s.reads, c.open_error ? 0 : 1);
    EXPECT_EQ(s.service, "app.tandrill.desktop");
    EXPECT_EQ(s.account, "paste_permission");
    EXPECT_EQ(warnings(capture), c.warnings);
  }
}

TEST(PastePermission, RememberIsMemoryOnlyAndStoreFollowsIt) {
  base::log::Capture capture;
  auto vault = FakeVault::holding("T1");
  pp::Paster paster(test_parts(vault));
  // A token remembered before any read is what counts: the store is not read.
  paster.remember("T2");
  EXPECT_EQ(paster.saved(), "T2");
  EXPECT_EQ(vault->state().reads, 0);
  EXPECT_EQ(vault->state().secret, "T1");

  paster.store();
  EXPECT_EQ(vault->state().secret, "T2");
  EXPECT_EQ(vault->state().writes, 1);

  paster.remember(std::nullopt);
  EXPECT_FALSE(paster.allowed());
  paster.store();
  EXPECT_EQ(vault->state().secret, std::nullopt);
  EXPECT_EQ(vault->state().removes, 1);

  // A store that fails is a warning and nothing more.
  vault->change([](FakeVault::State& s) { s.write_error = "No access: the keyring is locked"; });
  paster.store();
  paster.remember("T3");
  paster.store();
  vault->change([](FakeVault::State& s) {
    s.write_error.reset();
    s.open_error = "Platform failure: gone";
  });
  paster.store();
  EXPECT_EQ(warnings(capture), (std::vector<std::string>{
                                   "Could not store the paste permission: No access: the keyring is locked",
                                   "Could not store the paste permission: No access: the keyring is locked",
                                   "Could not store the paste permission: Platform failure: gone"}));
  EXPECT_EQ(paster.saved(), "T3");
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T3"), std::string::npos) << r.message;
}

TEST(PastePermission, APoisonedLockIsReadThrough) {
  auto vault = FakeVault::holding("T1");
  pp::Paster paster(test_parts(vault));
  EXPECT_EQ(paster.saved(), "T1");
  try {
    auto guard = paster.permission().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("a holder dies");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(paster.permission().is_poisoned());
  EXPECT_EQ(paster.saved(), "T1");
  EXPECT_TRUE(paster.allowed());
  paster.remember("T2");
  EXPECT_EQ(paster.saved(), "T2");
  EXPECT_EQ(vault->state().reads, 1);
}

// A vault read that throws dies on the thread that allowed runs on.
TEST(PastePermission, AThreadThatDiesReadsAsNotAllowed) {
  auto vault = FakeVault::holding("T1");
  vault->change([](FakeVault::State& s) { s.read_throws = true; });
  pp::Paster paster(test_parts(vault));
  EXPECT_FALSE(paster.allowed());
  EXPECT_EQ(paster.paste(), std::unexpected(std::string("The desktop portal failed")));
  // The read never finished, so the next one tries again.
  vault->change([](FakeVault::State& s) { s.read_throws = false; });
  EXPECT_TRUE(paster.allowed());
}

// The program's binding: the services' secret slots, under the application
// identifier and the account "paste_permission".
TEST(PastePermission, TheProgramKeepsItInTheServicesSecretSlots) {
  const std::string key = "app.tandrill.desktop/paste_permission";
  base::log::Capture capture;
  auto services = std::make_shared<tandrill::testing::ScriptedServices>();
  services->secrets[key] = "T1";
  pp::Paster paster(pp::program_parts(services));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(paster.saved(), "T1");
  EXPECT_EQ(services->calls(), std::vector<std::string>{"get_secret:" + key});

  paster.remember("T2");
  paster.store();
  EXPECT_EQ(services->secrets[key], "T2");
  paster.remember(std::nullopt);
  paster.store();
  EXPECT_FALSE(services->secrets.contains(key));
  EXPECT_EQ(services->calls(),
            (std::vector<std::string>{"get_secret:" + key, "set_secret:" + key, "secret:paste_permission"}));
  EXPECT_TRUE(warnings(capture).empty());

  auto failing = std::make_shared<tandrill::testing::ScriptedServices>();
  failing->fail["get_secret:" + key] = "No access: the keyring is locked";
  pp::Paster unread(pp::program_parts(failing));
  EXPECT_EQ(unread.saved(), std::nullopt);
  EXPECT_EQ(unread.saved(), std::nullopt);
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"Could not read the paste permission: No access: the keyring is locked"});
}

TEST(PasteDuration, LargestUnitOfAtLeastOneWithUpToThreeDecimals) {
  using namespace std::chrono;
  const std::pair<nanoseconds, const char*> cases[] = {
      {milliseconds(240), "240ms"},
      {microseconds(203'117), "203.117ms"},
      {nanoseconds(203'117'400), "203.117ms"},
      {nanoseconds(203'117'600), "203.118ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(300), "300s"},
      {microseconds(850), "850µs"},
      {nanoseconds(1'000'000), "1ms"},
      {nanoseconds(999'999), "999.999µs"},
      {nanoseconds(1'250), "1.25µs"},
      {nanoseconds(400), "0.4µs"},
      {nanoseconds(0), "0µs"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(pp::format_duration(d), text) << d.count();
}

// request_setup_access through the router: what reaches the ask, and what
// the argument reader refuses before it.
TEST(RequestSetupAccess, OnlyAutoPasteReachesTheAsk) {
  using shell::Invocation;
  using shell::Value;
  auto app = shell::App::headless(*context::build());
  commands::CommandRouter router;
  std::atomic<int> asked{0};
  std::optional<std::string> ask_error;
  commands::SystemAccessBindings b;
  b.environment = [] { return clipboard_native::linux_session::Environment{}; };
  b.paste_allowed = [] { return false; };
  b.ask_paste = [&]() -> std::expected<void, std::string> {
    ++asked;
    if (ask_error) return std::unexpected(*ask_error);
    return {};
  };
  b.assigned_shortcut = [] { return std::nullopt; };
  commands::register_system_access_commands(router, b);

  const auto call = [&](Value args) {
    auto done = std::make_shared<std::promise<Invocation::Reply>>();
    auto reply = done->get_future();
    auto inv = Invocation::detached(app, "request_setup_access", std::move(args), false,
                                    [done](Invocation::Reply r) { done->set_value(std::move(r)); });
    EXPECT_TRUE(router(inv));
    return reply.get();
  };
  const std::string refused = "invalid args `permission` for command `request_setup_access`: ";
  struct Case {
    const char* args;
    std::optional<std::string> error;  // none: reaches the ask
  } cases[] = {
      {R"({"permission":"autoPaste"})", {}},
      {R"({"permission":{"autoPaste":null}})", {}},
      {R"({"permission":"AutoPaste"})", refused + "unknown variant `AutoPaste`, expected `autoPaste`"},
      {R"({"permission":{"paste":null}})", refused + "unknown variant `paste`, expected `autoPaste`"},
      {R"({"permission":{}})", refused + "invalid value: map, expected map with a single key"},
      {R"({"permission":{"autoPaste":null,"paste":null}})", refused + "invalid value: map, expected map with a single key"},
      {R"({"permission":{"autoPaste":1}})", refused + "invalid type: integer `1`, expected unit"},
      {R"({"permission":5})", refused + "invalid type: integer `5`, expected string or map"},
      {R"({"permission":true})", refused + "invalid type: boolean `true`, expected string or map"},
      {R"({"permission":[]})", refused + "invalid type: sequence, expected string or map"},
      {R"({"permission":null})", refused + "invalid type: null, expected string or map"},
      {R"({})", refused + "command request_setup_access missing required key permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const int before = asked;
    const auto r = call(*base::json::parse(c.args));
    if (c.error) {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(Value::parse(r.body), *c.error);
      EXPECT_EQ(asked, before);
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "null");
      EXPECT_EQ(asked, before + 1);
    }
  }
  // The ask's failure is the command's error, as it stands.
  ask_error = "The request was declined";
  const auto r = call(*base::json::parse(R"({"permission":"autoPaste"})"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Value::parse(r.body), "The request was declined");
}

}  // namespace
