#include <array>
#include <cstddef>
#include <cstdint>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/item_source/item_source.hpp"

namespace tandrill::item_source {

namespace {

namespace text = base::text;

constexpr std::string_view kIconPrefix = "data:image/png;base64,";
// base64 of the 8-byte PNG signature.
constexpr std::string_view kPngSignatureBase64 = "iVBORw0KGgo";
// 32 base64 characters decode to 24 bytes: signature, header length and
// type, width and height.
constexpr std::size_t kDecodedHeaderChars = 32;
constexpr std::size_t kDecodedHeaderBytes = 24;

std::unexpected<std::string_view> invalid() { return std::unexpected(kInvalidItemSource); }

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

bool label_units(const std::optional<std::string>& label, std::size_t& total) {
  if (label) total += text::utf16_length(*label);
  return total <= kMaxPathUnits;
}

}  // namespace

std::string_view basis_word(ItemSourceBasis basis) {
  return basis == ItemSourceBasis::Observed ? "observed" : "declared";
}

std::string_view js_trim(std::string_view s) { return text::js_trim(s); }

bool is_valid_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > kMaxKindBytes) return false;
  if (kind[0] < 'a' || kind[0] > 'z') return false;
  for (char c : kind.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_label(std::string_view s) {
  return !s.empty() && js_trim(s).size() == s.size() && text::utf16_length(s) <= kMaxLabelUnits &&
         !text::has_control_or_line_separator(s);
}

Checked<void> normalize_label(std::optional<std::string>& label) {
  if (!label) return {};
  const std::string_view trimmed = js_trim(*label);
  if (trimmed.empty() || text::utf16_length(trimmed) > kMaxLabelUnits ||
      text::has_control_or_line_separator(trimmed)) {
    return invalid();
  }
  *label = std::string(trimmed);
  return {};
}

bool is_valid_icon(std::string_view s) {
  if (text::utf16_length(s) > kMaxIconUnits) return false;
  if (!s.starts_with(kIconPrefix)) return false;
  const std::string_view payload = s.substr(kIconPrefix.size());
  if (!payload.starts_with(kPngSignatureBase64)) return false;

  if (!base::base64::is_symbols_with_padding(payload)) return false;

  const auto head = base::base64::decode(payload.substr(0, kDecodedHeaderChars));
  if (!head || head->size() < kDecodedHeaderBytes) return false;
  const std::string_view bytes = *head;
  if (static_cast<unsigned char>(bytes[0]) != 0x89 || bytes[1] != 'P' || bytes[2] != 'N') {
    return false;
  }
  const std::uint32_t width = big_endian_u32(bytes, 16);
  const std::uint32_t height = big_endian_u32(bytes, 20);
  return width >= 1 && width <= kMaxIconSide && height >= 1 && height <= kMaxIconSide;
}

Checked<void> validate_path(std::vector<SourceNode>& path, bool icons_allowed) {
  if (path.empty() || path.size() > kMaxNodes) return invalid();
  std::size_t total = 0;
  for (SourceNode& node : path) {
    if (!is_valid_kind(node.kind)) return invalid();
    if (!normalize_label(node.id) || !normalize_label(node.name)) return invalid();
    if (!node.id && !node.name) return invalid();
    if (node.icon && (!icons_allowed || !is_valid_icon(*node.icon))) return invalid();
    total += node.kind.size();
    if (!label_units(node.id, total) || !label_units(node.name, total)) return invalid();
  }
  return {};
}

Checked<ItemSource> ItemSource::validate(ItemSource source) {
  if (source.version != 1) return invalid();
  if (auto r = validate_path(source.path, true); !r) return std::unexpected(r.error());
  return source;
}

bool ItemSource::is_valid(const ItemSource& source) {
  if (source.version != 1 || source.path.empty() || source.path.size() > kMaxNodes) return false;
  std::size_t total = 0;
  for (const SourceNode& node : source.path) {
    if (!is_valid_kind(node.kind)) return false;
    if (!node.id && !node.name) return false;
    if (node.id && !is_valid_label(*node.id)) return false;
    if (node.name && !is_valid_label(*node.name)) return false;
    if (node.icon && !is_valid_icon(*node.icon)) return false;
    total += node.kind.size();
    if (!label_units(node.id, total) || !label_units(node.name, total)) return false;
  }
  return true;
}

Checked<ItemSource> ItemSource::from_value(json::Value value) {
  const json::Node root(value);
  const bool full =
      value.is_object() && (value.contains("basis") || value.contains("version"));
  if (full) {
    auto read = read_item_source(root);
    if (!read) return invalid();
    return validate(std::move(*read));
  }
  auto input = read_item_source_input(root);
  if (!input) return invalid();
  if (auto r = validate_path(input->path, false); !r) return std::unexpected(r.error());
  ItemSource out;
  out.path = std::move(input->path);
  return out;
}

}  // namespace tandrill::item_source
