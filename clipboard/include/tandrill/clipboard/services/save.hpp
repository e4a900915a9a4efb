#pragma once
// What saving a copy to a file writes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tandrill/clipboard/model.hpp"

namespace tandrill::clipboard::services::save {

inline constexpr std::uint64_t kMaxPreviewBytes = 8'388'608;

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
// An https:// URL, downloaded.
struct RemoteImage {
  std::string url;
  friend bool operator==(const RemoteImage&, const RemoteImage&) = default;
};
// "item:<copy id>/<asset id>", read from the clipboard root.
struct LocalImage {
  std::string handle;
  friend bool operator==(const LocalImage&, const LocalImage&) = default;
};
// The preview PNG's `localAssets` path (relative to the clipboard root) and
// its declared length.
struct LocalPreview {
  std::string path;
  std::uint64_t byte_length = 0;
  friend bool operator==(const LocalPreview&, const LocalPreview&) = default;
};

using SavePlan = std::variant<Text, RemoteImage, LocalImage, LocalPreview>;

std::expected<SavePlan, std::string> plan_save(const model::ClipboardContent& content);

// Refuses an "asset:" reference, which only the front end can turn into a URL.
std::expected<void, std::string> reject_image_reference(std::string_view image);

}  // namespace tandrill::clipboard::services::save
