#pragma once

// Runs script in a page of an in-process application of the real shell, as
// the screenshot overlay cases drive their fixture pages.

#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <string>

#include "desktop_support.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::testing {

// Runs `code` (the body of an async function) in the window `label` and gives
// its result; waits for the page to have booted first.
inline shell::Value js(shell::App& app, const std::string& label, const std::string& code) {
  const auto once = [&](const std::string& body) -> shell::Value {
    std::promise<std::expected<std::string, std::string>> done;
    auto fut = done.get_future();
    app.run_on_main([&] {
      auto w = app.get_window(label);
      if (!w) return done.set_value(std::unexpected("no window " + label));
      w->call_js("const __r = await (async () => {\n" + body +
                     "\n})();\nreturn JSON.stringify(__r === undefined ? null : __r);",
                 [&done](std::expected<std::string, std::string> r) { done.set_value(std::move(r)); });
    });
    auto r = fut.get();
    if (!r) return shell::Value("js failed: " + r.error());
    shell::Value outer = shell::Value::parse(*r);
    return outer.is_string() ? shell::Value::parse(outer.get<std::string>()) : outer;
  };
  EXPECT_TRUE(until([&] {
    return once("return window.booted === true && document.readyState === 'complete';") == shell::Value(true);
  })) << label << " never booted";
  return once(code);
}

}  // namespace tandrill::testing
