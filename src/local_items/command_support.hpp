#pragma once

// What every store command handler shares: run the one store call on the
// blocking pool, announce its changes, then reply.

#include <string>
#include <utility>

#include "local_items/changes.hpp"
#include "local_items/local_items.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::local_items {

// Runs `op` for the invocation and, on the blocking pool once the lock is
// released, announces its changes and then replies with `reply(value)`.
// Events are queued on the main loop before the reply, so a page always has
// a command's "items_changed" before the command's promise resolves.
template <class T, class Op, class Reply>
void run_and_reply(shell::Invocation inv, const Emitter& emit, Op op, Reply reply) {
  const auto& items = inv.app().state<LocalItems>();
  auto task = run<T>(items, std::move(op));
  (void)task.then(base::pool::blocking_pool(),
                  [inv = std::move(inv), emit, reply = std::move(reply)](auto done) mutable {
                    auto result = finish_run<T>(std::move(done));
                    if (!result) {
                      inv.reject(result.error().to_json());
                      return;
                    }
                    auto app = inv.app();
                    announce(emit, app, std::move(result->changes));
                    inv.resolve(reply(result->value));
                  });
}

// An argument error is the shell's plain string, never an ItemsError object.
inline void reject_args(shell::Invocation& inv, const std::string& message) {
  inv.reject(shell::Value(message));
}

}  // namespace tandrill::local_items
