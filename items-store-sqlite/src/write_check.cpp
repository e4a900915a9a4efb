/*
 * Refuses writes into collections that are missing, deleted or held in a role other than owner or
 * editor.
 */
#include "tandrill/store/write_check.hpp"

#include "tandrill/store/collections.hpp"
#include "tandrill/store/model.hpp"

namespace tandrill::store {

StoreResult<void> require_item_write(sql::Connection& conn, std::string_view collection_id) {
  // The default collection passes before the lookup, so it needs no row.
  if (collection_id == model::kDefaultCollectionId) return {};
  auto row = find_collection(conn, collection_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || (*row)->deleted_at) {
    return std::unexpected(StoreError::invalid(404, "Collection not found"));
  }
  if ((*row)->role != "owner" && (*row)->role != "editor") {
    return std::unexpected(StoreError::invalid(403, "Collection is read-only"));
  }
  return {};
}

}  // namespace tandrill::store
