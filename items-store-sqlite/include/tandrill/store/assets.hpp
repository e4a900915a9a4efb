#pragma once

// The process-wide registry of asset owners. An owner holds the asset
// directories of one data directory through a marker file in its
// `asset-owners` folder; it is let go once its count is zero and no lease
// row names it. Nothing in this program registers an owner, so the registry
// stays empty and settling changes nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tandrill/base/fd.hpp"
#include "tandrill/base/guarded.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store::assets {

struct AssetOwner {
  std::filesystem::path data_dir;
  std::string owner_id;
  std::uint64_t count = 0;
  base::Fd file;  // the open marker file
};

inline constexpr std::string_view kOwnersFolder = "asset-owners";

// OWNERS: every registered owner, guarded by one mutex.
base::Guarded<std::vector<AssetOwner>>& owners();

// Releases the first owner of `data_dir` when its count is zero and no
// lease row names it: the entry goes (the last one takes its place), its
// marker file is removed (a failure is ignored) and its file closed. A failed
// lease query keeps the owner. Never fails.
void settle_asset_owner(sql::Connection& conn, const std::filesystem::path& data_dir);

// Tests only: the program itself never adds an owner.
void add_owner_for_testing(AssetOwner owner);

}  // namespace tandrill::store::assets
