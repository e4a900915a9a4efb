#pragma once
// Turning a copy's content into the plan of one clipboard write.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tandrill/clipboard/model.hpp"
#include "tandrill/clipboard/replay.hpp"

namespace tandrill::clipboard::services::replay {

using clipboard::replay::ResolvedClipboardSnapshot;
using clipboard::replay::ResolvedFlavor;
using clipboard::replay::ResolvedItem;

inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";
inline constexpr std::uint64_t kMaxAssetBytes = 8'388'608;
inline constexpr std::size_t kMaxAssets = 128;
inline constexpr std::uint64_t kMaxTotalAssetBytes = 33'554'432;
inline constexpr std::size_t kMaxItems = 32;
inline constexpr std::size_t kMaxFormats = 128;
inline constexpr std::uint64_t kMaxDerivedBytes = 524'288;

// Maps a `localAssets` value to the file it names.
using AssetResolver = std::function<std::expected<std::filesystem::path, std::string>(std::string_view)>;

// The limits and the references between items and assets, checked before
// any asset is read.
std::expected<void, std::string> validate_rich(const copy_detection::model::RichClipboardContent& rich);

// Reads the captured formats' asset files through `resolve`.
std::expected<ResolvedClipboardSnapshot, std::string> resolve_snapshot_with(const model::ClipboardContent& content,
                                                                            model::ReplayMode mode,
                                                                            const AssetResolver& resolve);

// resolve_snapshot_with over model::resolve_local_asset under `root`.
std::expected<ResolvedClipboardSnapshot, std::string> resolve_snapshot(const model::ClipboardContent& content,
                                                                       model::ReplayMode mode,
                                                                       const std::filesystem::path& root);

}  // namespace tandrill::clipboard::services::replay
