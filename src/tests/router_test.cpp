// The command router over detached invocations (no view needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app/program.hpp"
#include "commands/clipboard_items.hpp"
#include "commands/router.hpp"
#include "context/context.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/clipboard_native/linux_session.hpp"

using namespace tandrill;
using shell::Invocation;
using shell::Value;

namespace {

struct Fixture {
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;

  explicit Fixture(commands::PointerSource pointer = [](shell::App&) {
    return std::expected<shell::PhysicalPosition, std::string>(shell::PhysicalPosition{100, 200});
  })
      : router(std::move(pointer)) {
    app.manage(state::AppState{});
    commands::register_clipboard_commands(router, commands::program_clipboard_bindings());
  }

  state::AppState& state() { return app.state<state::AppState>(); }

  // Calls and waits for the answer; none when the router did not take it.
  std::optional<Invocation::Reply> call(std::string cmd, Value args = Value::object(), bool bytes = false) {
    auto done = std::make_shared<std::promise<Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = Invocation::detached(app, std::move(cmd), std::move(args), bytes,
                                    [done](Invocation::Reply r) { done->set_value(std::move(r)); });
    if (!router(inv)) return std::nullopt;
    return fut.get();
  }
  Value value(const Invocation::Reply& r) { return Value::parse(r.body); }
};

const std::set<std::string> kQuick{"get_mouse_position",      "restart_app",
                                   "is_auto_update_supported", "get_clipboard_settings_status",
                                   "set_clipboard_integration_enabled", "set_source_attribution_enabled",
                                   "set_item_select_behavior"};
const std::set<std::string> kBuilt{"get_mouse_position", "get_clipboard_settings_status", "get_linux_support",
                                   "set_clipboard_integration_enabled", "set_source_attribution_enabled",
                                   "set_item_select_behavior", "select_clipboard_item",
                                   "recopy_clipboard_item", "save_to_file", "describe_clipboard_asset",
                                   "upload_clipboard_asset", "hide_window"};

}  // namespace

TEST(Router, NamesAndModesMatchTheAccessList) {
  auto table = commands::command_table();
  ASSERT_EQ(table.size(), 73u);
  std::set<std::string> names;
  for (const auto& c : table) {
    names.insert(std::string(c.name));
    EXPECT_EQ(c.mode == commands::Mode::Quick, kQuick.contains(std::string(c.name))) << c.name;
    EXPECT_GE(c.name.size(), 11u) << c.name;
    EXPECT_LE(c.name.size(), 33u) << c.name;
  }
  EXPECT_EQ(names.size(), 73u);
  // Every command is one the access list knows, and granted to some window.
  auto ctx = context::build();
  ASSERT_TRUE(ctx);
  std::set<std::string> granted;
  for (const auto& [cmd, entries] : ctx->acl.allowed())
    if (!cmd.starts_with("plugin:")) granted.insert(cmd);
  EXPECT_EQ(granted, names);
  EXPECT_EQ(std::set<std::string>(ctx->own_commands.begin(), ctx->own_commands.end()), names);
}

TEST(Router, UnknownNamesAreNotTakenAndUnbuiltOnesSaySo) {
  Fixture f;
  for (const char* name : {"nope", "Get_mouse_position", "GET_CLIPBOARD_SETTINGS_STATUS", "items_get_page ", ""})
    EXPECT_FALSE(f.call(name)) << name;
  for (const auto& c : commands::command_table()) {
    std::string name(c.name);
    if (kBuilt.contains(name)) continue;
    auto r = f.call(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 400) << name;
    EXPECT_EQ(f.value(*r), "Command " + name + " is not built yet") << name;
  }
}

// The program's own router, as tandrill::main builds it, has a handler for
// every command of the table: none answers "not built yet".
TEST(Router, TheProgramLeavesNoCommandUnbuilt) {
  commands::CommandRouter router;
  register_program_commands(router, startup::program_services(),
                            std::make_shared<std::shared_ptr<shell::dialog::DialogProvider>>());
  EXPECT_EQ(router.unbuilt(), decltype(router.unbuilt()){});

  // A router without a command's handler answers so.
  Fixture f;
  auto r = f.call("begin_screenshot_capture");
  ASSERT_TRUE(r);
  EXPECT_EQ(f.value(*r), "Command begin_screenshot_capture is not built yet");
}

TEST(Router, ItemSelectBehaviorReadsAnI8) {
  struct Case {
    const char* args;
    std::optional<bool> paste;  // none: refused, unchanged
    const char* error;
  } cases[] = {
      {R"({"behavior":2})", true, nullptr},
      {R"({"behavior":0})", false, nullptr},
      {R"({"behavior":-1})", true, nullptr},
      {R"({"behavior":-128})", true, nullptr},
      {R"({"behavior":127})", true, nullptr},
      {R"({"behavior":128})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid value: integer `128`, expected i8"},
      {R"({"behavior":300})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid value: integer `300`, expected i8"},
      {R"({"behavior":-129})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid value: integer `-129`, expected i8"},
      {R"({"behavior":true})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid type: boolean `true`, expected i8"},
      {R"({"behavior":1.5})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid type: floating point `1.5`, expected i8"},
      {R"({"behavior":"1"})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: invalid type: string \"1\", expected i8"},
      {R"({})", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: command set_item_select_behavior missing "
       "required key behavior"},
      {"bytes", std::nullopt,
       "invalid args `behavior` for command `set_item_select_behavior`: command set_item_select_behavior expected a "
       "value for key behavior but the IPC call used a bytes payload"},
  };
  Fixture f;
  for (const auto& c : cases) {
    // Start from the opposite of what the case sets, so a change shows.
    bool before = !c.paste.value_or(false);
    (*f.state().inner->lock())->paste_on_select = before;
    bool bytes = std::string_view(c.args) == "bytes";
    auto r = f.call("set_item_select_behavior", bytes ? Value::object() : Value::parse(c.args), bytes);
    ASSERT_TRUE(r) << c.args;
    bool now = (*f.state().inner->lock())->paste_on_select;
    if (c.paste) {
      EXPECT_EQ(r->status, 200) << c.args << " " << r->body;
      EXPECT_EQ(f.value(*r), nullptr) << c.args;
      EXPECT_EQ(now, *c.paste) << c.args;
    } else {
      EXPECT_EQ(r->status, 400) << c.args;
      EXPECT_EQ(f.value(*r), c.error) << c.args;
      EXPECT_EQ(now, before) << c.args << " changed the state";
    }
  }
}

TEST(Router, SettingsStatusReportsAttributionOnlyWithIntegration) {
  Fixture f;
  auto status = [&] { return f.value(*f.call("get_clipboard_settings_status")); };
  auto both = [](bool a, bool b) { return Value{{"clipboardIntegrationEnabled", a}, {"sourceAttributionEnabled", b}}; };
  EXPECT_EQ(status(), both(false, false));
  EXPECT_EQ(f.call("set_source_attribution_enabled", Value{{"enabled", true}})->status, 200);
  EXPECT_EQ(status(), both(false, false)) << "attribution reads off while integration is off";
  EXPECT_TRUE(f.state().source_attribution_enabled) << "but the value is kept";
  f.call("set_clipboard_integration_enabled", Value{{"enabled", true}});
  EXPECT_EQ(status(), both(true, true));
  f.call("set_source_attribution_enabled", Value{{"enabled", false}});
  EXPECT_EQ(status(), both(true, false));
  auto bad = f.call("set_clipboard_integration_enabled", Value{{"enabled", 1}});
  EXPECT_EQ(f.value(*bad),
            "invalid args `enabled` for command `set_clipboard_integration_enabled`: invalid type: integer `1`, "
            "expected a boolean");
  EXPECT_TRUE(f.state().clipboard_integration_enabled);
}

TEST(Router, PoisonedStateLockIsReported) {
  Fixture f;
  try {
    auto g = f.state().inner->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto r = f.call("set_item_select_behavior", Value{{"behavior", 1}});
  EXPECT_EQ(f.value(*r), "Failed to acquire app state lock: lock poisoned");
}

TEST(Router, MousePositionFallsBackToTheOriginWithAWarning) {
  auto folder = std::filesystem::temp_directory_path() / ("tandrill-router-" + std::to_string(::getpid()));
  ASSERT_TRUE(base::log::init(folder));
  Fixture good;
  EXPECT_EQ(good.value(*good.call("get_mouse_position")), (Value{100, 200}));
  Fixture broken([](shell::App&) {
    return std::expected<shell::PhysicalPosition, std::string>(std::unexpected("no pointer"));
  });
  EXPECT_EQ(broken.value(*broken.call("get_mouse_position")), (Value{0, 0}));
  base::log::flush();
  std::ifstream in(folder / base::log::kFileName);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[tandrill::commands] [WARN] Could not read mouse position; centering near the primary "
                            "display origin"),
            std::string::npos)
      << text.str();
  base::log::shutdown();
  std::filesystem::remove_all(folder);
}

TEST(Router, RegisteredTaskHandlersRunOnThePool) {
  Fixture f;
  auto caller = std::this_thread::get_id();
  EXPECT_FALSE(f.router.register_handler("no_such_command", [](Invocation) {}));
  ASSERT_TRUE(f.router.register_handler("items_get_total", [caller](Invocation inv) {
    inv.resolve(std::this_thread::get_id() != caller);
  }));
  auto r = f.call("items_get_total", Value{{"filter", Value::object()}});
  EXPECT_EQ(f.value(*r), true);
  ASSERT_TRUE(f.router.register_handler("hide_window", [](Invocation) {}));
  EXPECT_EQ(f.value(*f.call("hide_window")), "Command hide_window ended without a reply");
}

TEST(Router, LinuxSupportAnswersWithTheSessionReport) {
  Fixture f;
  const auto expected = clipboard_native::linux_session::detect_current().to_json();
  // Arguments are not read: the command takes none.
  for (const Value& args : {Value::object(), Value{{"session", "x11"}}}) {
    auto r = f.call("get_linux_support", args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(f.value(*r), expected);
  }
}
