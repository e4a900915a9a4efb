#pragma once
// The records the capture hands to the front end.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"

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

}  // namespace tandrill::clipboard::model
