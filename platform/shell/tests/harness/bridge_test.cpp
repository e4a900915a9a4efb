// The command bridge end to end: a page's fetch, the access check, the
// argument object, the reply encoding.
#include "harness.hpp"

using harness::js;
using harness::Value;

TEST(Bridge, WireCasesGiveTheirStatusAndValue) {
  harness::run([](harness::App& app) {
    struct Case {
      const char* what;
      std::string call;  // JS expression giving the call's {status, value}
      int status;
      Value value;
    } cases[] = {
        {"json round trip", R"(call("echo", '{"b":1,"a":[true,null,"é"]}'))", 200,
         Value::parse(R"({"b":1,"a":[true,null,"é"]})")},
        {"empty body means {}", R"(call("echo", ""))", 200, Value::object()},
        {"object error value", R"(call("reject_object", "{}"))", 400, Value{{"status", 409}, {"message", "conflict"}}},
        {"unknown command", R"(call("nope", "{}"))", 404, "command nope not found"},
        {"mis-cased command", R"(call("Echo", "{}"))", 404, "command Echo not found"},
        {"not granted to main", R"(call("shot_only", "{}"))", 403, "Command shot_only not allowed by ACL"},
        {"plugin nobody grants", R"(call("plugin:window|close", "{}"))", 403,
         "Command plugin:window|close not allowed by ACL"},
        {"granted plugin not built", R"(call("plugin:fs|read_file", "{}"))", 400,
         "Command plugin:fs|read_file is not built yet"},
        {"malformed", R"(call("echo", "{\"a\":"))", 400, nullptr},
        {"repeated key", R"(call("echo", '{"a":1,"a":2}'))", 400, nullptr},
        {"too deep", R"(call("echo", "[".repeat(128) + "]".repeat(128)))", 400, nullptr},
        {"127 levels read", R"(call("echo", '{"x":' + "[".repeat(126) + "]".repeat(126) + "}"))", 200, nullptr},
        {"unserialisable result", R"(call("bad_utf8", "{}"))", 500, nullptr},
        {"dropped unanswered", R"(call("drop", "{}"))", 400, "Command drop ended without a reply"},
        {"wrong method", R"(call("echo", undefined, { method: "PUT", body: "{}" }))", 400,
         "the ipc scheme takes only POST"},
        {"too large", R"(call("echo", "x".repeat(64 * 1024 * 1024 + 1)))", 413, "request too large"},
        {"missing key", R"(call("stream", '{"count":1}'))", 400,
         "invalid args `onMessage` for command `stream`: command stream missing required key onMessage"},
        {"bytes to a json key", R"(call("stream", new Uint8Array([1]), { headers: { "Content-Type": "application/octet-stream" } }))",
         400,
         "invalid args `onMessage` for command `stream`: command stream expected a value for key onMessage but the IPC call used a bytes payload"},
        {"app name", R"(call("plugin:app|name"))", 200, "harness"},
        {"app version", R"(call("plugin:app|version"))", 200, "1.2.3"},
        {"app identifier", R"(call("plugin:app|identifier"))", 200, "app.tandrill.harness"},
        {"join", R"(call("plugin:path|join", {paths: ["/a/b", "../c", "d.png"]}))", 200, "/a/c/d.png"},
        {"unknown directory", R"(call("plugin:path|resolve_directory", {directory: "Home"}))", 400,
         "invalid args `directory` for command `plugin:path|resolve_directory`: unknown variant `Home`, "
         "expected one of `AppData`, `AppLocalData`, `AppCache`, `AppConfig`, `AppLog`"},
        {"unknown rid", R"(call("plugin:resources|close", {rid: 77}))", 400, "resource id 77 is invalid"},
    };
    for (const auto& c : cases) {
      Value r = js(app, "main", "const r = await " + c.call + "; return {status: r.status, value: r.value};");
      // The page could read the reply at all: it carried the allow-origin header.
      EXPECT_EQ(r["status"], c.status) << c.what << ": " << r.dump();
      if (!c.value.is_null()) {
        EXPECT_EQ(r["value"], c.value) << c.what;
      } else if (c.status == 400) {
        EXPECT_TRUE(r["value"].get<std::string>().starts_with("invalid JSON arguments for command `echo`: "))
            << c.what << ": " << r["value"];
      } else if (c.status == 500) {
        EXPECT_NE(r["value"].get<std::string>().find("invalid UTF-8"), std::string::npos) << r["value"];
      }
    }
    Value dirs = js(app, "main", R"(
      const out = {};
      for (const d of ["AppData", "AppLocalData", "AppCache", "AppConfig", "AppLog"])
        out[d] = (await call("plugin:path|resolve_directory", {directory: d})).value;
      return out;)");
    std::string home = std::getenv("HOME");
    EXPECT_EQ(dirs["AppData"], home + "/.local/share/app.tandrill.harness");
    EXPECT_EQ(dirs["AppLocalData"], dirs["AppData"]);
    EXPECT_EQ(dirs["AppCache"], home + "/.cache/app.tandrill.harness");
    EXPECT_EQ(dirs["AppConfig"], home + "/.config/app.tandrill.harness");
    EXPECT_EQ(dirs["AppLog"], home + "/.local/share/app.tandrill.harness/logs");
  });
}

TEST(Bridge, BytesTravelBothWays) {
  harness::run([](harness::App& app) {
    Value r = js(app, "main", R"(
      const res = await fetch("ipc://localhost/bytes_echo", {method: "POST", body: new Uint8Array([1, 2, 250]),
        headers: {"Content-Type": "application/octet-stream", "Tandrill-Invoke-Args": encodeURIComponent('{"k":"v"}')}});
      const buf = await res.arrayBuffer();
      return {status: res.status, type: res.headers.get("Content-Type"), bytes: Array.from(new Uint8Array(buf))};)");
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["type"], "application/octet-stream");
    EXPECT_EQ(r["bytes"], (Value{250, 2, 1}));
  });
}

TEST(Bridge, SlowTaskDoesNotDelayQuickCallsAndAClosedViewDoesNotCrash) {
  harness::probe().release = false;
  auto shot = harness::main_settings();
  shot.label = "screenshot";
  harness::Options options;
  options.windows.push_back(shot);
  harness::run(
      [](harness::App& app) {
        // The slow call only finishes once the quick one has answered: a
        // quick call stuck behind it would hang here.
        Value r = js(app, "main", R"(
          const slow = call("slow_task");
          const quick = await call("quick");
          await call("release");
          return {quick: quick.value, slow: (await slow).value};)");
        EXPECT_EQ(r["quick"], "quick");
        EXPECT_EQ(r["slow"], "slow done");

        harness::probe().release = false;
        int before = harness::probe().slow_finished;
        js(app, "screenshot", R"(window.pending = call("slow_task"); return null;)");
        // The task is running once its window can be destroyed under it.
        auto w = app.get_window("screenshot");
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->destroy());
        EXPECT_FALSE(app.get_window("screenshot")) << "the label is free at once";
        EXPECT_EQ(w->is_visible().error(), "window `screenshot` no longer exists");
        harness::probe().release = true;
        while (harness::probe().slow_finished == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The reply to the gone view was dropped; main still works.
        EXPECT_EQ(js(app, "main", R"(return (await call("quick")).value;)"), "quick");
      },
      options);
}
