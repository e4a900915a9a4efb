#pragma once

// The provenance record of a copy: where it came from, as a path of one to
// sixteen steps, each with a kind word, optional labels and an optional
// small PNG icon. Read from the front end (full or short form), checked,
// normalised and written in one JSON form, which is also the stored form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/json.hpp"

namespace tandrill::item_source {

namespace json = base::json;

// The one failure of reading from a value and of validation. Nothing else is
// said, so that a caller cannot leak what a rejected record held.
inline constexpr std::string_view kInvalidItemSource = "Invalid item source";

template <class T>
using Checked = std::expected<T, std::string_view>;

inline constexpr std::size_t kMaxNodes = 16;
inline constexpr std::size_t kMaxKindBytes = 64;
inline constexpr std::size_t kMaxLabelUnits = 256;
inline constexpr std::size_t kMaxPathUnits = 4096;
inline constexpr std::size_t kMaxIconUnits = 16384;
inline constexpr std::uint32_t kMaxIconSide = 64;

enum class ItemSourceBasis : std::uint8_t { Declared, Observed };

std::string_view basis_word(ItemSourceBasis basis);

struct SourceNode {
  std::string kind;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> icon;

  friend bool operator==(const SourceNode&, const SourceNode&) = default;
};

// The short form the front end may send: the path alone.
struct ItemSourceInput {
  std::vector<SourceNode> path;

  friend bool operator==(const ItemSourceInput&, const ItemSourceInput&) = default;
};

struct ItemSource {
  std::uint8_t version = 1;
  ItemSourceBasis basis = ItemSourceBasis::Declared;
  std::vector<SourceNode> path;

  // An object with a "basis" or a "version" key is the full form; every
  // other value is the short form (version 1, declared, no icons). Gives the
  // validated record with trimmed labels.
  static Checked<ItemSource> from_value(json::Value value);
  // Version 1 and a valid path (icons allowed); labels come back trimmed.
  static Checked<ItemSource> validate(ItemSource source);
  // The same rules without changing anything: labels must already be trimmed.
  static bool is_valid(const ItemSource& source);

  friend bool operator==(const ItemSource&, const ItemSource&) = default;
};

// Trims the labels in place. On failure, labels of the nodes before the
// failing one may already be trimmed; callers drop the record then.
Checked<void> validate_path(std::vector<SourceNode>& path, bool icons_allowed);
// An absent label passes unchanged; a present one is trimmed and must then
// be a valid label.
Checked<void> normalize_label(std::optional<std::string>& label);
bool is_valid_label(std::string_view text);
bool is_valid_kind(std::string_view kind);
// A base64 PNG data URL of at most 64x64 pixels. Only the first 32 payload
// characters are decoded: enough for the signature and the header's size.
bool is_valid_icon(std::string_view text);
// The ECMAScript trim (the front end's own), as a view into `text`.
std::string_view js_trim(std::string_view text);

// ---------------------------------------------------------------------------
// JSON: one compact form, keys "version", "basis", "path"; a node's keys
// "kind", "id", "name", "icon" with absent ones left out.

std::string item_source_to_json(const ItemSource& source);
void write_item_source(std::string& out, const ItemSource& source);
// null for none.
void write_optional_item_source(std::string& out, const std::optional<ItemSource>& source);

// The full form, from a node (a parsed value or positioned text). Unknown keys
// are refused; the reader checks shape and types only, no limits.
json::Result<ItemSource> read_item_source(const json::Node& n);
json::Result<ItemSource> read_item_source(const json::Value& value);
// The full form from stored text: one value, white space around it allowed.
json::Result<ItemSource> item_source_from_json(std::string_view text);
// null gives none; any other value is read as the full form.
json::Result<std::optional<ItemSource>> read_optional_item_source(const json::Node& n);
json::Result<std::optional<ItemSource>> read_optional_item_source(const json::Value& value);
// The short form.
json::Result<ItemSourceInput> read_item_source_input(const json::Node& n);
json::Result<SourceNode> read_source_node(const json::Node& n);

}  // namespace tandrill::item_source
