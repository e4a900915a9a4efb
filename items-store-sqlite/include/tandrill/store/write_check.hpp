#pragma once

// Whether the user may change a copy in a given collection.

#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

// Takes a copy's effective collection. "default" passes without a lookup; a
// missing or deleted collection is "Collection not found" (404); a role other
// than "owner" or "editor" is "Collection is read-only" (403). Reads inside
// the caller's transaction and changes nothing.
StoreResult<void> require_item_write(sql::Connection& conn, std::string_view collection_id);

}  // namespace tandrill::store
