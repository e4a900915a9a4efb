#pragma once

// The sync bookkeeping values the store itself needs to read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

enum class SyncStateKey : std::uint8_t {
  BoundUserId,
  PullCursor,
  PushWatermark,
  PendingAssetCleanup,
  E2eeEpoch,
};

// The word stored in sync_state.key.
std::string_view sync_state_word(SyncStateKey key);

// The stored value, or none when the key has no row. Reads on `conn` as it
// stands, so inside the caller's transaction when one is open.
StoreResult<std::optional<std::string>> sync_state(sql::Connection& conn, SyncStateKey key);

}  // namespace tandrill::store
