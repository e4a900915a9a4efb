#pragma once
// What a native format handler is, what it works on, and the registry that
// holds the enabled ones.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tandrill/copy_detection/model.hpp"

namespace tandrill::copy_detection::services::native_format::contract {

// One offered native format.
struct NativeFlavor {
  std::string type;
  std::optional<std::string> data;
  // Capture ignores an excluded format; matching does not look at the flag.
  bool excluded = false;

  friend bool operator==(const NativeFlavor&, const NativeFlavor&) = default;
};

// The parts of one rich item that handlers fill.
struct ItemDraft {
  std::optional<std::string> text;
  std::optional<std::string> html;
  // Ids of preview assets, in order.
  std::vector<std::string> images;
  std::optional<model::ClipboardStructure> structure;
  // Data the image handler has already tried, so that the same bytes offered
  // under several types are previewed once.
  std::vector<std::string> seen_image_data;

  friend bool operator==(const ItemDraft&, const ItemDraft&) = default;
};

struct CaptureContext {
  std::vector<NativeFlavor> formats;  // offer order
  std::filesystem::path asset_folder;
  std::vector<model::ClipboardAsset> assets;
  // Asset id to the name of the file that holds it (the id itself).
  std::map<std::string, std::string> asset_files;
  std::uint64_t asset_bytes = 0;
  ItemDraft draft;
  // Replaced by each failed asset save.
  std::optional<std::string> last_error;

  friend bool operator==(const CaptureContext&, const CaptureContext&) = default;
};

// A stateless handler of one family of native formats.
class FormatHandler {
 public:
  virtual ~FormatHandler() = default;

  virtual std::string_view id() const = 0;
  virtual std::span<const std::string_view> depends_on() const = 0;
  virtual bool matches(std::span<const std::string> types, std::span<const NativeFlavor> formats) const = 0;
  // Never fails: what cannot be read gives no output, save failures land in
  // the context's last error.
  virtual void capture(CaptureContext& context) const = 0;
};

struct Registry {
  // The enabled handlers, in dependency order.
  std::vector<std::unique_ptr<FormatHandler>> handlers;
  // (handler id, reason) of requested handlers that were left out.
  std::vector<std::pair<std::string, std::string>> disabled;
};

}  // namespace tandrill::copy_detection::services::native_format::contract
