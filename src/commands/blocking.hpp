#pragma once

// Command bodies that wait on files, the clipboard owner, the network, the
// desktop or the user run on the blocking pool, so the task pool stays free.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "tandrill/base/pool.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::commands {

// Runs body(app) on the blocking pool; its value resolves the command and
// its error text rejects it.
template <class Body>
void run_blocking(shell::Invocation inv, Body body) {
  auto moved = std::make_shared<shell::Invocation>(std::move(inv));
  (void)base::pool::blocking_pool().submit([moved, body = std::move(body)]() mutable {
    auto app = moved->app();
    std::expected<shell::Value, std::string> reply = body(app);
    if (reply)
      moved->resolve(*reply);
    else
      moved->reject(shell::Value(reply.error()));
  });
}

}  // namespace tandrill::commands
