#pragma once

// The store's half of sync: stored rows as outgoing snapshots, the checks of
// pulled snapshots, and what applying a pulled page reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tandrill/store/collections.hpp"
#include "tandrill/store/error.hpp"
#include "tandrill/store/model_sync.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

// What one remote apply changed, each list in the order the ids were added,
// repeats kept.
struct RemoteChanges {
  // Copies written from live snapshots.
  std::vector<std::string> upserted_ids;
  // Live copies a removed collection took away, then copies written from
  // tombstones.
  std::vector<std::string> deleted_ids;
  // Collections removed or written.
  std::vector<std::string> changed_collection_ids;

  friend bool operator==(const RemoteChanges&, const RemoteChanges&) = default;
};

// A pulled revision further ahead of this device's clock than this is
// observed as now + this bound: one skewed or hostile peer must not pin the
// revision clock and so exhaust the per-millisecond counter of local writes.
inline constexpr std::int64_t kFutureRevBoundMs = 300'000;

// One copy row and its tags (in name order) as the snapshot sync pushes.
// Stored JSON columns are parsed again; the first that does not parse fails.
StoreResult<model::ItemSnapshot> to_snapshot(RawRow row, std::vector<std::string> tags);
// One collection row as its snapshot; unknown colour or icon words are Corrupt.
StoreResult<model::CollectionSnapshot> to_collection_snapshot(CollectionRow row);

// The checks a pulled copy snapshot must pass before anything is written;
// gives its parsed revision. Every failure is Invalid (400).
StoreResult<Rev> check_snapshot(const model::ItemSnapshot& snapshot);
// The collection_id column for a pulled collection id: none for none and for
// "default".
std::optional<std::string> stored_membership(const std::optional<std::string>& collection_id);

// The checks a pulled collection snapshot must pass; gives its parsed revision.
StoreResult<Rev> check_collection_snapshot(const model::CollectionSnapshot& snapshot);
// Writes the pulled collection when it wins over the stored row: true when
// written. A tombstone on this device always stays; a pulled tombstone always
// beats a live row; otherwise the later revision wins.
StoreResult<bool> apply_collection(sql::Connection& conn, const model::CollectionSnapshot& snapshot,
                                   const Rev& rev);

}  // namespace tandrill::store
