#pragma once

// The collection commands of the front end: create, change, rename, delete
// and list collections, and move copies between them. Each reads its
// arguments, then runs its one store call and builds its change list on the
// blocking pool; the changes are announced before the reply.

#include "local_items/changes.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::local_items {

// Installs the handlers of the collection commands. Needs LocalItems as
// managed state of the calling application.
void register_collection_commands(commands::CommandRouter& router, Emitter emit = app_emitter());

}  // namespace tandrill::local_items
