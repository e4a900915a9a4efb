// The two shortcut commands on a GNOME Wayland session, through the shell's
// registry to the portal bindings and the fake portal: the wrapped failure
// texts, what a failure leaves in place, and a replacement that binds the new
// shortcut before the old one's connection goes.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/shortcut_commands.hpp"
#include "context/context.hpp"
#include "fake_portal.hpp"
#include "shortcut_support.hpp"
#include "portal_shortcuts/portal_shortcuts.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/clipboard_native/linux_session.hpp"

using namespace tandrill;
using base::json::Value;
using tandrill::testing::FakePortal;
using tandrill::testing::until;
using tandrill::testing::contains;
using tandrill::testing::names;
namespace ps = tandrill::portal_shortcuts;
namespace linux_session = clipboard_native::linux_session;

namespace {

using Result = std::expected<void, std::string>;

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

// How many threads go by `name`.
std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = tandrill::testing::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

struct Footprint {
  std::size_t threads = entries("/proc/self/task");
  std::size_t fds = entries("/proc/self/fd");
  // Within the baseline: a descriptor of an earlier step may still have been
  // closing when the baseline was taken; a leak only ever adds.
  bool within(const Footprint& baseline) const { return threads <= baseline.threads && fds <= baseline.fds; }
};

// The session kind is read from the process environment on every call, so
// the test's process says Wayland for as long as the fixture lives. Set
// before the fixture's fake portal starts any thread.
class WaylandSession {
 public:
  WaylandSession() {
    ::setenv("WAYLAND_DISPLAY", "wayland-tandrill-test", 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  }
  ~WaylandSession() {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
};

// The session report's feature on GNOME Wayland with a GlobalShortcuts portal.
linux_session::Feature gnome_feature() {
  linux_session::Probes probes;
  probes.portal_version = [](const clipboard_native::EnvView&, std::string_view interface) {
    return interface == linux_session::kGlobalShortcutsPortal ? std::optional<std::uint32_t>(1) : std::nullopt;
  };
  probes.data_control_watcher = [](const clipboard_native::EnvView&) { return false; };
  return linux_session::detect(clipboard_native::EnvView::of({{"WAYLAND_DISPLAY", "wayland-tandrill-test"},
                                                              {"XDG_SESSION_TYPE", "wayland"},
                                                              {"XDG_CURRENT_DESKTOP", "GNOME"}}),
                               probes)
      .global_shortcut;
}

class Presses {
 public:
  shortcuts::Handler handler() const {
    return [n = count_] { n->fetch_add(1); };
  }
  int count() const { return count_->load(); }
  bool reach(int n) const {
    return until([&] { return count() >= n; });
  }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

class PortalShortcutCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    ps::Options o;
    o.connect.sleep = [](std::chrono::milliseconds) {};
    o.request.wait = std::chrono::milliseconds(200);
    ps::set_default_options(o);
  }
  void TearDown() override {
    tandrill::testing::release_all_bindings();
    ps::set_default_options({});
  }

  Result do_register(const std::string& text, const Presses& presses) {
    return commands::register_shortcut(feature, session, registry, text, presses.handler());
  }
  Result do_unregister(const std::string& text) { return commands::unregister_shortcut(session, registry, text); }

  shortcuts::Held held() {
    auto guard = session.lock();
    EXPECT_TRUE(guard) << guard.error();
    return guard ? **guard : shortcuts::Held{};
  }
  std::size_t bindings() { return tandrill::testing::live_bindings(); }
  std::vector<std::string> connected() {
    std::vector<std::string> out;
    const Value clients = fake.clients();
    for (const auto& name : clients["connected"]) out.push_back(name.get<std::string>());
    return out;
  }
  bool is_connected(const std::string& client) {
    const auto list = connected();
    return std::find(list.begin(), list.end(), client) != list.end();
  }
  std::size_t bind_calls() { return fake.calls_of("BindShortcuts").size(); }
  // The session handle and client name of the `n`th BindShortcuts (1-based).
  std::pair<std::string, std::string> bound(std::size_t n) {
    const auto calls = fake.calls_of("BindShortcuts");
    if (calls.size() < n) return {};
    return {calls[n - 1]["args"][0].get<std::string>(), calls[n - 1]["sender"].get<std::string>()};
  }

  WaylandSession wayland;
  FakePortal fake{{"--global-shortcuts=1"}};
  linux_session::Feature feature = gnome_feature();
  shortcuts::ShortcutSession session;
  shortcuts::ShellShortcuts registry{shell::App::headless(*context::build())};
};

TEST_F(PortalShortcutCommands, AFailedBindingIsWrappedAndLeavesTheHeldShortcutFiring) {
  ASSERT_EQ(feature.status, linux_session::Status::Available);
  Presses a;
  auto first = do_register("CONTROL+SHIFT+V", a);
  ASSERT_TRUE(first) << first.error();
  const auto [a_session, a_client] = bound(1);
  // A's requests are answered; their listeners end on their own.
  ASSERT_TRUE(until([] { return threads_named("tandrill-reply") == 0; }));
  const Footprint before;
  const auto clients_before = connected();

  const char* kCreate = "org.freedesktop.portal.GlobalShortcuts.CreateSession";
  const struct {
    const char* name;
    const char* method;
    Value script;
    std::string reason;
  } cases[] = {
      {"cancelled at CreateSession", kCreate, {{"code", 1}}, "The request was declined"},
      {"cancelled at BindShortcuts", "BindShortcuts", {{"code", 1}}, "The request was declined"},
      {"ended", "BindShortcuts", {{"code", 2}}, "The desktop ended the request"},
      {"silent", "BindShortcuts", {{"response", "never"}}, "The desktop did not answer"},
      {"undecodable", "BindShortcuts", {{"body", "('oops',)"}},
       "The desktop portal failed: the Response body has the type (s), expected (ua{sv})"},
      {"no shortcuts", "BindShortcuts", {{"results", "{}"}}, "The desktop did not assign the shortcut"},
      {"mistyped shortcuts", "BindShortcuts", {{"results", "{'shortcuts': <['CTRL+ALT+V']>}"}},
       "The desktop did not assign the shortcut"},
      {"empty shortcuts", "BindShortcuts", {{"results", "{'shortcuts': <@a(sa{sv}) []>}"}},
       "The desktop did not assign the shortcut"},
  };
  int presses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script(c.method, c.script);
    Presses b;
    base::log::Capture log;
    auto replaced = do_register("CONTROL+ALT+V", b);
    fake.script(c.method, Value::object());
    ASSERT_FALSE(replaced);
    const std::string text = "Failed to register shortcut \"CONTROL+ALT+V\": " + c.reason;
    EXPECT_EQ(replaced.error(), text);
    const auto records = log.records("tandrill::commands");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::log::Level::Error);
    EXPECT_EQ(records[0].message, text);

    // The held shortcut stays held, bound and firing; nothing of the failed
    // attempt is left.
    EXPECT_EQ(held(), "CONTROL+SHIFT+V");
    EXPECT_EQ(bindings(), 1u);
    EXPECT_TRUE(ps::is_registered("CONTROL+SHIFT+V"));
    EXPECT_FALSE(ps::is_registered("CONTROL+ALT+V"));
    EXPECT_TRUE(until([&] { return connected() == clients_before; }));
    EXPECT_TRUE(until([&] { return Footprint{}.within(before); }));
    fake.activate(a_session, "open-control-shift-v", "{}");
    EXPECT_TRUE(a.reach(++presses));
  }
}

TEST_F(PortalShortcutCommands, AReplacementBindsTheNewShortcutBeforeTheOldConnectionGoes) {
  Presses a, b, b_again;
  ASSERT_TRUE(do_register("CONTROL+SHIFT+V", a));
  const auto [a_session, a_client] = bound(1);

  // The desktop holds B's answer back: while the command waits for it, A is
  // still bound on its connection.
  fake.script("BindShortcuts", {{"response", "never"}});
  ps::Options patient = ps::default_options();
  patient.request.wait = std::chrono::seconds(60);
  ps::set_default_options(patient);
  auto replacing = std::async(std::launch::async, [&] { return do_register("CONTROL+ALT+V", b); });
  const Value call = fake.wait_for_call("BindShortcuts", 2, true);
  ASSERT_FALSE(call.is_null());
  EXPECT_TRUE(is_connected(a_client));
  EXPECT_TRUE(ps::is_registered("CONTROL+SHIFT+V"));
  fake.respond(call["path"].get<std::string>(), 0,
               "{'shortcuts': <[('open-control-alt-v', {'trigger_description': <'Ctrl+Alt+V'>})]>}");
  auto replaced = replacing.get();
  ASSERT_TRUE(replaced) << replaced.error();
  fake.script("BindShortcuts", Value::object());
  const auto [b_session, b_client] = bound(2);

  EXPECT_EQ(held(), "CONTROL+ALT+V");
  EXPECT_TRUE(until([&] { return !is_connected(a_client); })) << "A's connection left the bus";
  EXPECT_FALSE(ps::is_registered("CONTROL+SHIFT+V"));
  EXPECT_EQ(ps::assigned_keys(), "Ctrl+Alt+V");
  // Only B's activation summons: A's session is gone with its connection.
  fake.activate(a_session, "open-control-shift-v", "{}");
  fake.activate(b_session, "open-control-alt-v", "{}");
  ASSERT_TRUE(b.reach(1));
  EXPECT_EQ(a.count(), 0);

  // B again: it is bound already, so the desktop is not asked.
  auto again = do_register("CONTROL+ALT+V", b_again);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(bind_calls(), 2u);
  EXPECT_EQ(bindings(), 1u);
  fake.activate(b_session, "open-control-alt-v", "{}");
  ASSERT_TRUE(b.reach(2)) << "the first handler stays";
  EXPECT_EQ(b_again.count(), 0);

  auto released = do_unregister("CONTROL+ALT+V");
  ASSERT_TRUE(released) << released.error();
  EXPECT_TRUE(until([&] { return !is_connected(b_client); })) << "B's connection left the bus";
  EXPECT_FALSE(ps::is_registered("CONTROL+ALT+V"));
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_EQ(bindings(), 0u);
}

TEST_F(PortalShortcutCommands, AfterTheBusWentAwayTheHeldShortcutIsStillGivenUp) {
  tandrill::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakePortal own({"--global-shortcuts=1"}, bus.address());
  ASSERT_TRUE(own.ready());
  ps::Options o = ps::default_options();
  const auto process = clipboard_native::EnvView::process();
  o.connect.env = clipboard_native::EnvView::of({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                 {"HOME", process.get("HOME").value_or("")},
                                                 {"XDG_DATA_HOME", process.get("XDG_DATA_HOME").value_or("")}});
  ps::set_default_options(o);
  Presses presses;
  auto registered = do_register("CONTROL+SHIFT+V", presses);
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_EQ(own.calls_of("BindShortcuts").size(), 1u);

  ASSERT_TRUE(until([] { return threads_named("tandrill-bind") == 1; })) << "the binding's signal thread";
  bus.kill();
  ASSERT_TRUE(until([] { return threads_named("tandrill-bind") == 0; })) << "the signal thread ended";
  EXPECT_TRUE(ps::is_registered("CONTROL+SHIFT+V"));
  EXPECT_EQ(held(), "CONTROL+SHIFT+V");
  auto released = do_unregister("CONTROL+SHIFT+V");
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_FALSE(ps::is_registered("CONTROL+SHIFT+V"));
}

}  // namespace
