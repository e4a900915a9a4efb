#pragma once

// The item commands of the front end: each reads its arguments, makes its
// own checks, runs one store call through local_items::run, announces the
// changes and replies. Everything after the argument reading runs on the
// blocking pool, so no task-pool thread ever waits for the store lock.

#include <string_view>

#include "local_items/changes.hpp"
#include "tandrill/item_source/item_source.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::local_items {

// The capture-flag rule: an observed source passes only while capture with
// attribution is on and every node is an application.
bool source_allowed(const std::optional<item_source::ItemSource>& source, bool integration,
                    bool attribution);

// Installs the handlers of the item commands. Needs LocalItems and
// state::AppState as managed state of the calling application.
void register_item_commands(commands::CommandRouter& router, Emitter emit = app_emitter());

}  // namespace tandrill::local_items
