#pragma once
// The records the capture hands to the front end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/clipboard/replay.hpp"
#include "tandrill/copy_detection/model.hpp"

namespace tandrill::clipboard::model {

using Json = base::json::Value;

struct CapturedFile {
  std::string name;
  std::optional<std::string> mime_type;
  std::uint64_t byte_length = 0;
  std::string asset_id;

  friend bool operator==(const CapturedFile&, const CapturedFile&) = default;
};

struct SourceApp {
  std::string id;
  std::string name;
  // A "data:image/png;base64," URL.
  std::optional<std::string> icon_png;

  friend bool operator==(const SourceApp&, const SourceApp&) = default;
};

// Rich content never comes from a capture; the member is here so that the
// payload always carries its key.
struct RichContentPlaceholder {
  friend bool operator==(const RichContentPlaceholder&, const RichContentPlaceholder&) = default;
};

struct CapturedClipboard {
  std::optional<std::string> text;
  // The staged image's file name inside the staging folder.
  std::optional<std::string> image;
  std::optional<RichContentPlaceholder> rich_content;
  std::optional<std::string> capture_id;
  std::map<std::string, std::string> local_assets;
  std::optional<SourceApp> source_app;
  std::optional<std::vector<CapturedFile>> files;

  friend bool operator==(const CapturedClipboard&, const CapturedClipboard&) = default;
};

Json to_json(const CapturedFile& file);
Json to_json(const SourceApp& app);
Json to_json(const CapturedClipboard& record);
// The compact "copyCreated" payload.
std::string write_json(const CapturedClipboard& record);

// ---------------------------------------------------------------------------
// What the front end hands back to be written to the clipboard or saved.

struct ClipboardContent {
  std::optional<std::string> text = std::nullopt;
  // A local asset handle, an object-storage URL, or an unresolved "asset:" reference.
  std::optional<std::string> image = std::nullopt;
  std::optional<copy_detection::model::RichClipboardContent> rich_content = std::nullopt;
  // Asset id of the rich content to its file, relative to the clipboard root.
  std::map<std::string, std::string> local_assets = {};

  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// An object (unknown keys ignored), or an array of at most four values in
// the order text, image, richContent, localAssets. `localAssets` null is refused.
base::json::Result<ClipboardContent> read_clipboard_content(const base::json::Node& n);

enum class ReplayMode { Original, Text };
// "original" or "text", as a string or as {"name": null}.
base::json::Result<ReplayMode> read_replay_mode(const base::json::Node& n);

using Fidelity = replay::Fidelity;
std::string_view to_string(Fidelity fidelity);  // "original_formats", "partial_formats", "plain"

struct ClipboardWriteResult {
  Fidelity fidelity = Fidelity::Plain;
  std::vector<std::string> missing_types;

  friend bool operator==(const ClipboardWriteResult&, const ClipboardWriteResult&) = default;
};
// {"fidelity":...,"missingTypes":[...]}
std::string write_json(const ClipboardWriteResult& result);
Json to_json(const ClipboardWriteResult& result);

// A `localAssets` value to its file under `root`: relative, no backslash or
// NUL, no ".." anywhere and no leading "."; the file itself is not examined.
std::expected<std::filesystem::path, std::string> resolve_local_asset(const std::filesystem::path& root,
                                                                      std::string_view value);

}  // namespace tandrill::clipboard::model
