// The paste on Wayland under a real compositor, with the fake portal on the
// session's bus as the desktop and a vault of the test's own holding "T1":
// what the desktop is sent, the keys and their gaps, what the vault keeps,
// and the pick that ends in the paste. After every case the paste's
// connection has left the bus and its threads are gone.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "../../clipboard-native/tests/temp_dir.hpp"
#include "autopaste/autopaste.hpp"
#include "commands/clipboard_items.hpp"
#include "context/context.hpp"
#include "dbus/fake_portal.hpp"
#include "fake_vault.hpp"
#include "state/app_state.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"
#include "wayland/peers.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = tandrill::clipboard::model;
namespace commands = tandrill::commands;
namespace pp = tandrill::portal_paste;
using tandrill::base::json::Value;
using tandrill::testing::FakePortal;
using tandrill::testing::FakeVault;
using tandrill::testing::test_parts;
using tandrill::testing::wl_copy;
using tandrill::testing::wl_paste;

using Key = std::pair<int, int>;  // evdev code, state
const std::vector<Key> kShiftInsert = {{42, 1}, {110, 1}, {110, 0}, {42, 0}};
const std::vector<Key> kCtrlV = {{29, 1}, {47, 1}, {47, 0}, {29, 0}};

std::size_t thread_count() { return tandrill::testing::entries("/proc/self/task"); }

std::string pasted(std::vector<std::string> options) {
  options.push_back("--no-newline");
  const auto [rc, out] = wl_paste(std::move(options));
  return rc == 0 ? out : "(nothing)";
}

model::ClipboardContent text_content(const std::string& text) {
  model::ClipboardContent c;
  c.text = text;
  return c;
}

std::vector<Key> keys_of(const std::vector<Value>& calls) {
  std::vector<Key> out;
  for (const auto& call : calls) out.emplace_back(call["args"][2].get<int>(), call["args"][3].get<int>());
  return out;
}

// An options dictionary's entries as JSON texts, whatever their order.
std::map<std::string, std::string> entries_of(const Value& options) {
  std::map<std::string, std::string> out;
  for (auto it = options.begin(); it != options.end(); ++it) out[it.key()] = it.value().dump();
  return out;
}

class WaylandPaste : public ::testing::Test {
 protected:
  FakePortal fake{{"--remote-desktop"}};
  tandrill::testing::TempDir dir;

  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    // The clipboard writer the sharing uses lives for the process; made here
    // so that no case counts its thread.
    wl_copy("warm");
    (void)tandrill::clipboard_native::linux_clipboard::share_text_with_terminals();
  }
};

TEST_F(WaylandPaste, EachCaseSendsKeepsAndLeavesWhatItShould) {
  const std::string declined = "The request was declined";
  const std::string refused = "The desktop portal failed: org.freedesktop.portal.Error.NotAllowed: The fake portal refuses";
  const std::string png = *tandrill::clipboard_native::staged_image::encode_png(1, 1, std::string("\x10\x20\x30\xff", 4));

  struct Case {
    const char* what;
    std::optional<std::string> stored = "T1";
    std::function<void(FakePortal&)> script;
    // What the clipboard holds before: text, or the PNG alone.
    bool image = false;
    // Through select_clipboard_item instead of the paste alone.
    bool pick = false;
    std::optional<std::string> error;
    std::vector<Key> keys;
    std::optional<std::string> after;  // the vault's secret
    bool traffic = true;               // any call reaches the bus
  };
  const auto start = [](Value script) { return [script](FakePortal& f) { f.script("Start", script); }; };
  const Value t2 = Value{{"restore_token", "T2"}};
  const Case cases[] = {
      {"granted with T2", "T1", start(t2), false, false, {}, kShiftInsert, "T2"},
      {"granted with no token", "T1", start(Value::object()), false, false, {}, kShiftInsert, {}},
      {"an image-only clipboard", "T1", start(t2), true, false, {}, kCtrlV, "T2"},
      {"Start declined", "T1", start(Value{{"code", 1}}), false, false, declined, {}, {}},
      {"Start ended by the desktop", "T1", start(Value{{"code", 2}}), false, false, "The desktop ended the request", {},
       {}},
      {"Start never answering", "T1", start(Value{{"response", "never"}}), false, false, "The desktop did not answer",
       {}, {}},
      {"CreateSession refused", "T1", [](FakePortal& f) { f.script("CreateSession", Value{{"reply", "deny"}}); },
       false, false, refused, {}, "T1"},
      {"SelectDevices declined", "T1", [](FakePortal& f) { f.script("SelectDevices", Value{{"code", 1}}); }, false,
       false, declined, {}, "T1"},
      {"the second key call failing", "T1",
       [&](FakePortal& f) {
         f.script("Start", t2);
         f.control("FailKeys", g_variant_new("(s)", "[2]"));
       },
       false, false, "The desktop portal failed: org.freedesktop.portal.Error.Failed: The fake portal failed key call 2",
       kShiftInsert, "T2"},
      {"the second and fourth key calls failing", "T1",
       [&](FakePortal& f) {
         f.script("Start", t2);
         f.control("FailKeys", g_variant_new("(s)", "[2, 4]"));
       },
       false, false, "The desktop portal failed: org.freedesktop.portal.Error.Failed: The fake portal failed key call 4",
       kShiftInsert, "T2"},
      {"no remembered permission", {}, start(t2), false, false, {}, {}, {}, false},
      {"a pick, granted", "T1", start(t2), false, true, {}, kShiftInsert, "T2"},
      {"a pick, declined", "T1", start(Value{{"code", 1}}), false, true,
       "Copied to clipboard, but automatic paste failed: The request was declined. Paste manually in the destination "
       "app.",
       {}, {}},
  };

  auto app = tandrill::shell::App::headless(*tandrill::context::build());
  app.manage(tandrill::state::AppState{});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* method : {"CreateSession", "SelectDevices", "Start"}) fake.script(method, Value::object());
    fake.control("FailKeys", g_variant_new("(s)", "[]"));
    fake.clear_calls();
    c.script(fake);
    if (c.image)
      wl_copy(png, {"--type", "image/png"});
    else
      wl_copy("the clipboard's text");
    wl_copy("primary before", {"--primary"});

    const std::size_t threads = thread_count();
    const std::size_t clients_before = fake.clients()["connected"].size();
    auto vault = FakeVault::holding(c.stored);
    // Low enough for the case that is never answered; every other answer
    // comes at once.
    auto paster = std::make_shared<pp::Paster>(test_parts(vault, std::chrono::milliseconds(500)));

    std::expected<void, std::string> result;
    if (c.pick) {
      auto bindings = commands::program_clipboard_bindings();
      bindings.clipboard_root = [&](tandrill::shell::App&) { return std::expected<fs::path, std::string>(dir.path); };
      bindings.hide_window = [](tandrill::shell::App&) { return std::expected<void, std::string>{}; };
      bindings.paste = [paster] {
        return tandrill::autopaste::paste_from_clipboard(tandrill::clipboard_native::EnvView::process(),
                                                         {.paster = paster});
      };
      auto picked = commands::select_clipboard_item(text_content("picked"), model::ReplayMode::Original, app, bindings);
      if (picked)
        EXPECT_EQ(model::write_json(*picked), R"({"fidelity":"plain","missingTypes":[]})");
      else
        result = std::unexpected(picked.error());
      // Pasted or not, the copy is on the clipboard.
      EXPECT_EQ(pasted({"--type", "text/plain"}), "picked");
    } else {
      result = paster->paste();
    }

    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
    EXPECT_EQ(vault->state().secret, c.after);
    EXPECT_EQ(paster->saved(), c.after);
    EXPECT_EQ(paster->allowed(), c.after.has_value());

    const auto keys = fake.calls_of("NotifyKeyboardKeycode");
    EXPECT_EQ(keys_of(keys), c.keys);
    if (!keys.empty()) {
      const auto selected = fake.calls_of("SelectDevices");
      const auto started = fake.calls_of("Start");
      ASSERT_EQ(selected.size(), 1u);
      ASSERT_EQ(started.size(), 1u);
      const Value& options = selected[0]["args"][1];
      EXPECT_EQ(entries_of(options),
                (std::map<std::string, std::string>{{"handle_token", options["handle_token"].dump()},
                                                    {"persist_mode", "2"},
                                                    {"restore_token", "\"T1\""},
                                                    {"types", "1"}}));
      EXPECT_EQ(entries_of(selected[0]["option_types"]),
                (std::map<std::string, std::string>{
                    {"handle_token", "\"s\""}, {"persist_mode", "\"u\""}, {"restore_token", "\"s\""}, {"types", "\"u\""}}));
      EXPECT_EQ(started[0]["args"][1], "");
      EXPECT_EQ(entries_of(started[0]["option_types"]),
                (std::map<std::string, std::string>{{"handle_token", "\"s\""}}));
      std::int64_t previous = started[0]["monotonic_ns"].get<std::int64_t>();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        // On the session CreateSession gave (the fake refuses any other),
        // and not before the one before it plus the 10 ms gap.
        EXPECT_EQ(keys[i]["args"][0], selected[0]["args"][0]);
        EXPECT_EQ(keys[i]["args"][1], Value::object());
        const std::int64_t at = keys[i]["monotonic_ns"].get<std::int64_t>();
        EXPECT_GE(at - previous, i == 0 ? 0 : 10'000'000);
        previous = at;
      }
    }
    if (!c.image) {
      // The primary selection takes the text only when keys were due.
      const bool shared = !keys.empty();
      EXPECT_EQ(pasted({"--primary"}), shared ? (c.pick ? "picked" : "the clipboard's text") : "primary before");
    }

    if (c.traffic) {
      const auto calls = fake.calls();
      ASSERT_TRUE(calls.is_array() && !calls.empty());
      const std::string client = calls[0]["sender"].get<std::string>();
      EXPECT_TRUE(tandrill::testing::until([&] {
        const auto gone = fake.clients()["gone"];
        return std::find(gone.begin(), gone.end(), client) != gone.end();
      })) << client;
    } else {
      EXPECT_EQ(fake.calls(), Value::array());
      EXPECT_EQ(fake.clients()["connected"].size(), clients_before);
    }
    EXPECT_TRUE(tandrill::testing::until([&] { return thread_count() <= threads; }))
        << thread_count() << " threads, " << threads << " before";

    if (std::string(c.what) == "Start declined") {
      // Nothing is remembered now: the next paste does nothing, on no bus.
      fake.clear_calls();
      EXPECT_TRUE(paster->paste());
      EXPECT_EQ(fake.calls(), Value::array());
    }
  }
}

}  // namespace
