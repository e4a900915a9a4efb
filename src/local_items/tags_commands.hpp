#pragma once

// The tag commands of the front end, and items_get_filter_options. Same shape as the item commands: read
// the arguments, run one store call through local_items::run, announce,
// reply.

#include "local_items/changes.hpp"

namespace tandrill::commands {
class CommandRouter;
}

namespace tandrill::local_items {

// Installs the handlers of the tag commands and of the facet lists. Needs LocalItems as managed
// state of the calling application.
void register_tag_commands(commands::CommandRouter& router, Emitter emit = app_emitter());

}  // namespace tandrill::local_items
