/*
 * Builds a cached asset's path from two ids, joining them only after both pass is_valid_id.
 */
#include "tandrill/clipboard/services/assets.hpp"

#include "tandrill/copy_detection/model.hpp"

namespace tandrill::clipboard::services::assets {

std::expected<std::filesystem::path, std::string> cached_asset_path(const std::filesystem::path& root,
                                                                    std::string_view copy_id,
                                                                    std::string_view asset_id) {
  using copy_detection::model::is_valid_id;
  // The test must come before the join: operator/ drops `root` when its right side is an absolute
  // path.
  if (!is_valid_id(copy_id) || !is_valid_id(asset_id)) {
    return std::unexpected(std::string("Invalid clipboard asset ID or size"));
  }
  return root / "copies" / std::string(copy_id) / std::string(asset_id);
}

}  // namespace tandrill::clipboard::services::assets
