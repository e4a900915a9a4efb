/*
 * Keeps one process-wide, locked list of asset owners and retires a data directory's entry,
 * holding the lock from lookup to file removal, once its count is zero and no lease row names it.
 */
#include "tandrill/store/assets.hpp"

#include <utility>

namespace tandrill::store::assets {

base::Guarded<std::vector<AssetOwner>>& owners() {
  static base::Guarded<std::vector<AssetOwner>> registry;
  return registry;
}

void settle_asset_owner(sql::Connection& conn, const std::filesystem::path& data_dir) {
  auto guard = owners().lock();
  // A poisoned registry is still a list; the settling only ever removes.
  auto held = guard ? std::move(*guard) : std::move(guard.error()).into_inner();
  auto& list = *held;
  auto it = list.begin();
  while (it != list.end() && it->data_dir != data_dir) ++it;
  if (it == list.end() || it->count != 0) return;

  auto stmt = sql::Statement::prepare(conn, "SELECT EXISTS (SELECT 1 FROM asset_leases WHERE owner = ?1)");
  // A failed query counts as still leased: the owner stays.
  if (!stmt) return;
  if (!stmt->bind_text(1, it->owner_id)) return;
  auto more = stmt->step();
  if (!more || !*more || stmt->column_int64(0) != 0) return;

  AssetOwner gone = std::move(*it);
  // The last entry fills the gap, so list order is not kept; an owner already last needs only the
  // pop.
  if (it != list.end() - 1) *it = std::move(list.back());
  list.pop_back();
  // A failed removal is ignored instead of throwing.
  std::error_code ec;
  std::filesystem::remove(gone.data_dir / kOwnersFolder / gone.owner_id, ec);
  (void)gone.file.close();
}

void add_owner_for_testing(AssetOwner owner) {
  auto guard = owners().lock();
  // A poisoned lock still takes the new owner.
  auto held = guard ? std::move(*guard) : std::move(guard.error()).into_inner();
  held->push_back(std::move(owner));
}

}  // namespace tandrill::store::assets
