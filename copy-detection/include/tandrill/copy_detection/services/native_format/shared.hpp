#pragma once
// What several handlers share: the asset store of a capture and plain-text
// decoding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/copy_detection/model.hpp"
#include "tandrill/copy_detection/services/native_format/contract.hpp"

namespace tandrill::copy_detection::services::native_format::shared {

inline constexpr std::size_t kMaxAssetBytes = 8'388'608;
inline constexpr std::size_t kMaxAssets = 128;
inline constexpr std::uint64_t kMaxTotalAssetBytes = 33'554'432;

inline constexpr std::string_view kLimitExceeded = "Clipboard asset limit exceeded";
// The reference an inline image takes when it cannot be kept.
inline constexpr std::string_view kUnavailableAsset = "tandrill-asset:unavailable";
inline constexpr std::string_view kAssetScheme = "tandrill-asset:";

// Whether `size` more bytes fit beside `asset_count` assets of `total` bytes.
bool fits_asset_limits(std::size_t size, std::size_t asset_count, std::uint64_t total);

// Writes `bytes` to a new file (mode 0600) named by a fresh id in `folder`,
// records it and answers the id.
std::expected<std::string, std::string> save_asset(const std::filesystem::path& folder,
                                                   std::vector<model::ClipboardAsset>& assets,
                                                   std::map<std::string, std::string>& asset_files,
                                                   model::AssetKind kind, std::string_view content_type,
                                                   std::string_view bytes, std::uint64_t& total);

// A PNG preview saved into the context when it fits: the id, or none when
// it does not fit or the save failed (which sets the last error).
std::optional<std::string> save_preview(contract::CaptureContext& context, std::string_view png);

// The text of a plain-text format: UTF-8 or UTF-16 LE by type name. None for
// other types or bytes that do not decode.
std::optional<std::string> decode_plain_text(std::string_view type, std::string_view bytes);

// ASCII A to Z folded to lower case.
std::string ascii_lower(std::string_view text);

}  // namespace tandrill::copy_detection::services::native_format::shared
