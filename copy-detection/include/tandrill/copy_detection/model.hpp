#pragma once
// The record of one rich clipboard capture, its JSON readers and writer, and
// the id rule of everything that becomes part of a file path.
//
// The readers check JSON types and required members only; counts, sizes,
// versions, platforms and the references between items and assets are the
// write-back planner's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tandrill/base/json.hpp"

namespace tandrill::copy_detection::model {

using Json = base::json::Value;
template <class T>
using Result = base::json::Result<T>;

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_id(std::string_view id);

enum class FormatStatus { Captured, Unavailable, TooLarge };
enum class AssetKind { Native, Preview };

std::string_view to_string(FormatStatus status);  // "captured", "unavailable", "too_large"
std::string_view to_string(AssetKind kind);       // "native", "preview"

struct CapturedFormat {
  std::string type;
  FormatStatus status = FormatStatus::Unavailable;
  std::optional<std::string> asset_id;

  friend bool operator==(const CapturedFormat&, const CapturedFormat&) = default;
};

struct ClipboardAsset {
  std::string id;
  AssetKind kind = AssetKind::Native;
  std::string content_type;
  std::uint64_t byte_length = 0;

  friend bool operator==(const ClipboardAsset&, const ClipboardAsset&) = default;
};

struct TableRows {
  // Rows of cells, cells in column order.
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const TableRows&, const TableRows&) = default;
};

// Tagged by `kind` in JSON: "table" or "excalidraw".
struct ClipboardStructure {
  struct Table {
    std::vector<TableRows> tables;
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Excalidraw {
    // The drawing's elements, uninterpreted. Objects inside keep their members
    // sorted by key (byte order), so a rewritten element is canonical.
    std::vector<Json> elements;
    friend bool operator==(const Excalidraw&, const Excalidraw&) = default;
  };

  std::variant<Table, Excalidraw> value;

  friend bool operator==(const ClipboardStructure&, const ClipboardStructure&) = default;
};

struct RichClipboardItem {
  std::vector<CapturedFormat> formats;
  std::optional<std::string> text;
  std::optional<std::string> html;
  // Ids of the item's preview assets.
  std::vector<std::string> images;
  std::optional<ClipboardStructure> structure;

  friend bool operator==(const RichClipboardItem&, const RichClipboardItem&) = default;
};

struct RichClipboardContent {
  std::uint32_t version = 1;
  std::string platform;
  std::vector<RichClipboardItem> items;
  std::vector<ClipboardAsset> assets;
  bool text_edited = false;

  friend bool operator==(const RichClipboardContent&, const RichClipboardContent&) = default;
};

// ---------------------------------------------------------------------------
// Readers: each record from its object form or its exact array form.

Result<FormatStatus> read_format_status(const base::json::Node& n);
Result<AssetKind> read_asset_kind(const base::json::Node& n);
Result<CapturedFormat> read_captured_format(const base::json::Node& n);
Result<ClipboardAsset> read_clipboard_asset(const base::json::Node& n);
Result<TableRows> read_table_rows(const base::json::Node& n);
// Null gives none; the structure is only ever optional.
Result<std::optional<ClipboardStructure>> read_clipboard_structure(const base::json::Node& n);
Result<RichClipboardItem> read_rich_clipboard_item(const base::json::Node& n);
Result<RichClipboardContent> read_rich_clipboard_content(const base::json::Node& n);
// Null gives none.
Result<std::optional<RichClipboardContent>> read_optional_rich_clipboard_content(
    const base::json::Node& n);

// ---------------------------------------------------------------------------
// Compact writers: declaration order, every member, absent values as null.

void write_to(std::string& out, const CapturedFormat& format);
void write_to(std::string& out, const ClipboardAsset& asset);
void write_to(std::string& out, const TableRows& table);
void write_to(std::string& out, const ClipboardStructure& structure);
void write_to(std::string& out, const RichClipboardItem& item);
void write_to(std::string& out, const RichClipboardContent& content);

std::string write_json(const RichClipboardContent& content);
// The structure's compact form; "null" for none (what its size is measured on).
std::string write_json(const std::optional<ClipboardStructure>& structure);

}  // namespace tandrill::copy_detection::model
