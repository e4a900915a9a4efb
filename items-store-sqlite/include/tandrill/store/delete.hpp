#pragma once

// Turning copies into tombstones.

#include <optional>
#include <string>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

inline constexpr std::size_t kMaxExcludedIds = 500;

// From this many chosen copies on, a delete is carried out with a few
// statements over the whole set instead of a round of statements per copy.
// Both forms leave the same rows, revisions and search documents.
inline constexpr std::size_t kBulkDeleteFrom = 256;

struct DeleteResult {
  std::vector<std::string> deleted;  // in the order chosen
  std::vector<std::string> touched;  // unlinked derived copies that stay live

  friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// The live copies a request selects, by the first rule that applies:
// itemIds (repeats and unknown ids dropped), itemId, or a filter with at
// least one criterion minus excludedItemIds. Changes nothing; runs inside
// the caller's transaction.
StoreResult<std::vector<std::string>> delete_victims(sql::Connection& conn,
                                                     const model::DeleteArgs& request);

// The statement sqlite_schema holds for the object of this type and name,
// or none.
StoreResult<std::optional<std::string>> schema_statement(sql::Connection& conn, std::string_view type,
                                                         std::string_view name);

// The checks a selecting request passes before any storage is touched: its
// filter's, then at most kMaxExcludedIds exclusions (413).
StoreResult<void> check_selection(const std::optional<model::ItemsFilter>& filter,
                                  const std::vector<std::string>& excluded_item_ids);

}  // namespace tandrill::store
