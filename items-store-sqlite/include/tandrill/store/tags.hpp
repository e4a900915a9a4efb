#pragma once

// Free names on copies. A tag's identity is its exact bytes: nothing is
// trimmed or folded here, and lists sort by bytes like SQLite's BINARY
// collation. Changing a copy's tag set gives the copy a new revision (and
// only that: `updated_at` stays, so tagging never moves a copy).

#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

StoreResult<bool> tag_exists(sql::Connection& conn, std::string_view name);
// The copies linked to the tag, in the order the query gives them.
StoreResult<std::vector<std::string>> tagged_item_ids(sql::Connection& conn, std::string_view name);

// The check before any change to one copy: the id's form ("Invalid copy ID",
// 400), a live copy ("Copy not found", 404), then its effective collection
// writable (403, or 404 "Collection not found"). Gives the copy's row.
StoreResult<RawRow> require_copy_write(sql::Connection& conn, std::string_view item_id);

}  // namespace tandrill::store
