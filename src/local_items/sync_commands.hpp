#pragma once

// The commands of the front end's sync client: the sync-state values, the
// local change feed, the remote apply, the rejected copies, the reset and the
// asset keys. Each reads its arguments, then runs one store call on the
// blocking pool under the store lock; a remote apply and a reset are
// announced on "items_changed" before the reply.

#include <functional>

#include "local_items/changes.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::local_items {

// Installs the nine sync handlers. Needs LocalItems as managed state of the
// calling application.
void register_sync_commands(commands::CommandRouter& router, Emitter emit = app_emitter());

// Tests only: runs at the start of every sync store job, under the store
// lock, so a test can make a job fail unexpectedly. Empty clears it.
void set_sync_job_hook_for_testing(std::function<void(store::SqliteItemStore&)> hook);

}  // namespace tandrill::local_items
