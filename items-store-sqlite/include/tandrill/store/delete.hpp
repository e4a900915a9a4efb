#pragma once

// Turning copies into tombstones.

#include <string>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

inline constexpr std::size_t kMaxExcludedIds = 500;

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

}  // namespace tandrill::store
