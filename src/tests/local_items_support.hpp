#pragma once

// A headless application with the real item store in a fresh folder, the
// item commands on a router, and an emitter that records every event in the
// same sequence as the replies.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/router.hpp"
#include "context/context.hpp"
#include "local_items/collections_commands.hpp"
#include "local_items/commands.hpp"
#include "local_items/local_items.hpp"
#include "local_items/sync_commands.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/base/json.hpp"

namespace tandrill::items_testing {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    path = std::filesystem::temp_directory_path() / ("tandrill-items-" + base::ids::new_id());
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// One entry per event ("event {json}") and per reply ("ok {json}" or
// "error {json}"), in the order they happened.
struct Sequence {
  std::mutex mutex;
  std::vector<std::string> entries;
  void push(std::string s) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(entries, {});
  }
};

struct ItemsFixture {
  TempFolder tmp;
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;
  std::shared_ptr<Sequence> seq = std::make_shared<Sequence>();
  // Set to fail the emit of a payload: gives the error text, or "" to pass.
  std::shared_ptr<std::function<std::string(const std::string&)>> fail_emit =
      std::make_shared<std::function<std::string(const std::string&)>>();

  explicit ItemsFixture(bool with_store = true) {
    app.manage(state::AppState{});
    if (with_store) {
      auto items = local_items::LocalItems::open(tmp.path / "data");
      if (items)
        app.manage(std::move(*items));
      else
        ADD_FAILURE() << items.error();
    } else {
      app.manage(local_items::LocalItems{});
    }
    local_items::Emitter emit = [seq = seq, fail = fail_emit](shell::App&, std::string_view event,
                                                             const base::json::Value& payload)
        -> std::expected<void, std::string> {
          std::string text = base::json::write(payload);
          if (*fail) {
            if (auto why = (*fail)(text); !why.empty()) return std::unexpected(why);
          }
          seq->push("event " + std::string(event) + " " + text);
          return {};
        };
    local_items::register_item_commands(router, emit);
    local_items::register_collection_commands(router, emit);
    local_items::register_sync_commands(router, emit);
  }

  void flags(bool integration, bool attribution) {
    auto& s = app.state<state::AppState>();
    s.clipboard_integration_enabled.store(integration);
    s.source_attribution_enabled.store(attribution);
  }

  struct Reply {
    bool ok = false;
    base::json::Value value;
  };

  // Invokes through the router and waits for the reply.
  Reply call(std::string command, base::json::Value args = base::json::Value::object()) {
    auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = shell::Invocation::detached(app, command, std::move(args), false,
                                           [done, seq = seq](shell::Invocation::Reply r) {
                                             seq->push((r.status == 200 ? "ok " : "error ") + r.body);
                                             done->set_value(std::move(r));
                                           });
    EXPECT_TRUE(router(inv)) << command;
    auto r = fut.get();
    return Reply{r.status == 200, base::json::Value::parse(r.body)};
  }

  // The events recorded so far (dropping the replies), and clears the sequence.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& e : seq->take())
      if (e.starts_with("event ")) out.push_back(e.substr(std::string("event items_changed ").size()));
    return out;
  }

  std::string create_text(const std::string& text) {
    std::string id = base::ids::new_id();
    auto r = call("items_create", {{"item", {{"id", id}, {"source", "manual"}, {"text", text}}}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    seq->take();
    return id;
  }
};

inline base::json::Value items_error(std::optional<int> status, std::string message) {
  base::json::Value v = base::json::Value::object();
  if (status)
    v["status"] = *status;
  else
    v["status"] = nullptr;
  v["message"] = std::move(message);
  return v;
}

}  // namespace tandrill::items_testing
