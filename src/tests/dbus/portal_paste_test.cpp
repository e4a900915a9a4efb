// The portal paste and the permission request against the fake portal: what
// ask sends and keeps, the wait before the keys, the program's binding of
// the secret store, and get_system_access through the router.
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.hpp"
#include "commands/system_access.hpp"
#include "context/context.hpp"
#include "fake_portal.hpp"
#include "fake_vault.hpp"
#include "portal_paste/portal_paste.hpp"
#include "portal_shortcuts/portal_shortcuts.hpp"
#include "scripted_services.hpp"
#include "shortcut_support.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using base::json::Value;
using tandrill::testing::FakePortal;
using tandrill::testing::FakeVault;
using tandrill::testing::test_parts;
using tandrill::testing::until;
namespace pp = tandrill::portal_paste;
namespace ps = tandrill::portal_shortcuts;
using namespace std::chrono_literals;

namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// Each paste or ask ends its own threads (the request listeners and the
// connection's) once its connection has closed; they go on their own, so
// this waits. Fewer counts too: a thread of an earlier case may still have
// been ending when the baseline was taken.
::testing::AssertionResult threads_back_to(std::size_t baseline) {
  if (until([&] { return thread_count() <= baseline; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << thread_count() << " threads, " << baseline << " before";
}

// The connection that made the calls: the sender of the first one recorded.
std::string client_of(FakePortal& fake) {
  const auto calls = fake.calls();
  if (!calls.is_array() || calls.empty()) return "";
  return calls[0]["sender"].get<std::string>();
}

::testing::AssertionResult left_the_bus(FakePortal& fake) {
  const std::string client = client_of(fake);
  if (client.empty()) return ::testing::AssertionFailure() << "no call was recorded";
  if (tandrill::testing::client_gone(fake, client)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << client << " is still on the bus";
}

std::vector<std::string> messages(const base::log::Capture& capture, base::log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records(pp::kLogTarget))
    if (r.level == level) out.push_back(r.message);
  return out;
}

Value grant(std::optional<std::string> token) {
  Value script = Value::object();
  if (token) script["restore_token"] = *token;
  return script;
}

class PortalPaste : public ::testing::Test {
 protected:
  FakePortal fake{{"--remote-desktop"}};

  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    // The first connection writes the desktop entry; no case is about that.
    auto connected = portal::connect({.sleep = [](std::chrono::milliseconds) {}});
    if (connected) (void)(*connected)->close();
  }

  void reset() {
    for (const char* method : {"CreateSession", "SelectDevices", "Start"}) fake.script(method, Value::object());
    fake.control("OfferRemoteDesktop", g_variant_new("(b)", TRUE));
    fake.control("FailKeys", g_variant_new("(s)", "[]"));
    fake.clear_calls();
  }
};

TEST_F(PortalPaste, AskOpensASessionKeepsWhatStartAnsweredAndSendsNoKey) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    Value start;  // Start's script
    bool no_remote_desktop = false;
    std::optional<std::string> error;
    std::optional<std::string> after;  // the vault's secret
  } cases[] = {
      {"no token, granted T1", {}, grant("T1"), false, {}, "T1"},
      {"T1, granted T2", "T1", grant("T2"), false, {}, "T2"},
      {"declined", "T1", Value{{"code", 1}}, false, "The request was declined", {}},
      {"no RemoteDesktop portal", "T1", Value::object(), true,
       "The desktop portal failed: org.freedesktop.DBus.Error.UnknownMethod: No such interface "
       "\xe2\x80\x9corg.freedesktop.portal.RemoteDesktop\xe2\x80\x9d on object at path /org/freedesktop/portal/desktop",
       "T1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    fake.script("Start", c.start);
    if (c.no_remote_desktop) fake.control("OfferRemoteDesktop", g_variant_new("(b)", FALSE));
    const std::size_t threads = thread_count();
    auto vault = FakeVault::holding(c.stored);
    pp::Paster paster(test_parts(vault));

    const auto asked = paster.ask();
    if (c.error) {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error(), *c.error);
    } else {
      EXPECT_TRUE(asked) << asked.error();
    }
    const auto s = vault->state();
    EXPECT_EQ(s.secret, c.after);
    // Stored whatever came of it: written, or removed for none.
    EXPECT_EQ(s.writes + s.removes, 1);
    EXPECT_EQ(paster.allowed(), c.after.has_value());

    if (!c.no_remote_desktop) {
      const auto selected = fake.calls_of("SelectDevices");
      ASSERT_EQ(selected.size(), 1u);
      const Value& options = selected[0]["args"][1];
      EXPECT_EQ(options.contains("restore_token"), c.stored.has_value());
      if (c.stored) {
        EXPECT_EQ(options["restore_token"], *c.stored);
      }
    }
    EXPECT_TRUE(fake.calls_of("NotifyKeyboardKeycode").empty());
    EXPECT_TRUE(left_the_bus(fake));
    EXPECT_TRUE(threads_back_to(threads));
  }
}

TEST_F(PortalPaste, APortalThreadThatDiesIsThePortalFailing) {
  reset();
  auto vault = FakeVault::holding("T1");
  vault->change([](FakeVault::State& s) { s.read_throws = true; });
  pp::Paster paster(test_parts(vault));
  const std::size_t threads = thread_count();
  EXPECT_EQ(paster.ask(), std::unexpected(std::string("The desktop portal failed")));
  EXPECT_EQ(paster.paste(), std::unexpected(std::string("The desktop portal failed")));
  EXPECT_FALSE(paster.allowed());
  // The ask had connected: its connection went all the same.
  EXPECT_TRUE(left_the_bus(fake));
  EXPECT_TRUE(threads_back_to(threads));
  EXPECT_TRUE(fake.calls_of("CreateSession").empty());
}

// The clock moves only when the paste sleeps, and by `opening` once the
// session is open, so the wait before the keys is exactly what is left of
// the 200 ms.
TEST_F(PortalPaste, TheKeysWaitForWhatIsLeftOfTheDelay) {
  struct Case {
    std::chrono::milliseconds opening;
    std::vector<std::chrono::nanoseconds> sleeps;
    const char* line;
  } cases[] = {
      {50ms, {150ms, 10ms, 10ms, 10ms, 10ms}, "Pasted in 240ms; the desktop took 50ms to open the session"},
      {350ms, {10ms, 10ms, 10ms, 10ms}, "Pasted in 390ms; the desktop took 350ms to open the session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opening.count());
    reset();
    fake.script("Start", grant("T2"));
    base::log::Capture capture;
    auto parts = test_parts(FakeVault::holding("T1"));
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto slept = std::make_shared<std::vector<std::chrono::nanoseconds>>();
    parts.clock = [=] {
      std::chrono::nanoseconds total{};
      for (auto d : *slept) total += d;
      return (*reads)++ == 0 ? t0 : t0 + c.opening + total;
    };
    parts.sleep = [=](std::chrono::nanoseconds d) { slept->push_back(d); };
    pp::Paster paster(parts);

    ASSERT_TRUE(paster.paste());
    EXPECT_EQ(*slept, c.sleeps);
    EXPECT_EQ(fake.calls_of("NotifyKeyboardKeycode").size(), 4u);
    EXPECT_EQ(messages(capture, base::log::Level::Debug), std::vector<std::string>{c.line});
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.message.find("T1"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("T2"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(left_the_bus(fake));
  }
}

// The program's binding of the secret store, through ScriptedServices: the
// entry the ask writes and removes, and no line of the capture or of the log
// file that holds the token.
TEST_F(PortalPaste, AskKeepsTheTokenInTheServicesSecretStoreAndNeverLogsIt) {
  const std::string key = "app.tandrill.desktop/paste_permission";
  tandrill::testing::TempDir logs;
  ASSERT_TRUE(base::log::init(logs.path));
  base::log::Capture capture;
  auto services = std::make_shared<tandrill::testing::ScriptedServices>();
  auto parts = pp::program_parts(services);
  parts.connect.sleep = [](std::chrono::milliseconds) {};
  pp::Paster paster(parts);

  reset();
  fake.script("Start", grant("T1"));
  ASSERT_TRUE(paster.ask());
  EXPECT_EQ(services->secrets[key], "T1");
  fake.script("Start", Value{{"code", 1}});
  EXPECT_EQ(paster.ask(), std::unexpected(std::string("The request was declined")));
  EXPECT_FALSE(services->secrets.contains(key));
  EXPECT_EQ(services->calls(), (std::vector<std::string>{"get_secret:" + key, "set_secret:" + key,
                                                         "secret:paste_permission"}));
  // The second ask offered the first one's token.
  const auto selected = fake.calls_of("SelectDevices");
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[1]["args"][1]["restore_token"], "T1");

  base::log::flush();
  base::log::shutdown();
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T1"), std::string::npos) << r.message;
  for (const auto& file : std::filesystem::directory_iterator(logs.path)) {
    const std::string text = tandrill::testing::read_file(file.path());
    EXPECT_EQ(text.find("T1"), std::string::npos) << file.path();
  }
}

// get_system_access through the router, each reply byte for byte.
TEST_F(PortalPaste, SystemAccessReportsThePastePermissionOnWaylandOnly) {
  using shell::Invocation;
  auto app = shell::App::headless(*context::build());
  app.manage(state::AppState{});
  // Launch at login changes nothing in the report.
  tandrill::testing::TempDir home;
  auto login = autostart::Manager::create("Tandrill", "\"/opt/tandrill\"", [h = home.path] {
    return std::optional<std::filesystem::path>(h);
  });
  ASSERT_TRUE(login);
  (*app.state<state::AppState>().inner->lock())->launch_at_login = std::move(*login);
  ASSERT_TRUE(autostart::set_auto_start(app, true));

  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> stored;
    bool read_fails = false;
    bool bound = false;
    const char* reply;
    int reads;
    int warnings = 0;
  } cases[] = {
      {"X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, "T1", false, false,
       R"({"loginItem":"not-applicable","pasteAccess":"not-applicable","screenRecordingAccess":"not-applicable","assignedShortcut":null})",
       0},
      {"WAYLAND_DISPLAY empty, no type", {{"WAYLAND_DISPLAY", ""}}, {}, false, false,
       R"({"loginItem":"not-applicable","pasteAccess":"not-applicable","screenRecordingAccess":"not-applicable","assignedShortcut":null})",
       0},
      {"Wayland, no permission", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, false, false,
       R"({"loginItem":"not-applicable","pasteAccess":"needs-consent","screenRecordingAccess":"not-applicable","assignedShortcut":null})",
       1},
      {"type Wayland, granted", {{"XDG_SESSION_TYPE", "Wayland"}}, "T1", false, false,
       R"({"loginItem":"not-applicable","pasteAccess":"granted","screenRecordingAccess":"not-applicable","assignedShortcut":null})",
       1},
      {"Wayland, granted, shortcut bound", {{"WAYLAND_DISPLAY", "wayland-0"}}, "T1", false, true,
       R"({"loginItem":"not-applicable","pasteAccess":"granted","screenRecordingAccess":"not-applicable","assignedShortcut":"Ctrl+Shift+V"})",
       1},
      {"Wayland, the vault read fails", {{"WAYLAND_DISPLAY", "wayland-0"}}, "T1", true, false,
       R"({"loginItem":"not-applicable","pasteAccess":"needs-consent","screenRecordingAccess":"not-applicable","assignedShortcut":null})",
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    base::log::Capture capture;
    auto vault = FakeVault::holding(c.stored);
    if (c.read_fails) vault->change([](FakeVault::State& s) { s.read_error = "No access: the keyring is locked"; });
    auto paster = std::make_shared<pp::Paster>(test_parts(vault));
    if (c.bound) {
      fake.script("BindShortcuts",
                  Value{{"results", "{'shortcuts': <[('open-control-shift-v', "
                                    "{'trigger_description': <'Ctrl+Shift+V'>})]>}"}});
      ps::Options o;
      o.connect.sleep = [](std::chrono::milliseconds) {};
      ASSERT_TRUE(ps::register_shortcut("CONTROL+SHIFT+V", [] {}, o));
    }

    commands::CommandRouter router;
    commands::SystemAccessBindings b;
    b.environment = [env = c.env] {
      return clipboard_native::linux_session::Environment::from(clipboard_native::EnvView::of(env));
    };
    b.paste_allowed = [paster] { return paster->allowed(); };
    b.ask_paste = [paster] { return paster->ask(); };
    b.assigned_shortcut = [] { return ps::assigned_keys(); };
    commands::register_system_access_commands(router, b);

    auto done = std::make_shared<std::promise<Invocation::Reply>>();
    auto reply = done->get_future();
    auto inv = Invocation::detached(app, "get_system_access", Value::object(), false,
                                    [done](Invocation::Reply r) { done->set_value(std::move(r)); });
    ASSERT_TRUE(router(inv));
    const auto r = reply.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(vault->state().reads, c.reads);
    EXPECT_EQ(messages(capture, base::log::Level::Warn).size(), static_cast<std::size_t>(c.warnings));
    tandrill::testing::release_all_bindings();
  }
  ASSERT_TRUE(autostart::set_auto_start(app, false));
}

}  // namespace
