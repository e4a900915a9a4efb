#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrill::clipboard::services::assets {

// root/copies/<copy id>/<asset id>, refused when either id could leave its
// folder.
std::expected<std::filesystem::path, std::string> cached_asset_path(const std::filesystem::path& root,
                                                                    std::string_view copy_id,
                                                                    std::string_view asset_id);

}  // namespace tandrill::clipboard::services::assets
