#include <array>

#include "tandrill/item_source/item_source.hpp"

namespace tandrill::item_source {

namespace {

using json::Node;
using json::Presence;

constexpr std::array<std::string_view, 2> kBasisWords = {"declared", "observed"};

json::Result<ItemSourceBasis> read_basis(const Node& n) {
  // Stored text holds only strings and objects where a word is expected.
  if (n.from_text() && !n.value().is_string() && !n.value().is_object()) {
    return std::unexpected(n.error(json::invalid_type(n.value(), "variant identifier")));
  }
  auto index = json::read_unit_variant(n, kBasisWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? ItemSourceBasis::Declared : ItemSourceBasis::Observed;
}

json::Result<std::vector<SourceNode>> read_path(const Node& n) {
  return json::read_seq<SourceNode>(n, read_source_node);
}

const json::Record<SourceNode>& node_record() {
  static const json::Record<SourceNode> record{
      .expecting = "struct SourceNode",
      .fields =
          {
              json::field("kind", &SourceNode::kind, json::read_string),
              // A present key must hold a string: null is not "absent".
              json::field("id", &SourceNode::id, json::read_string, Presence::Default),
              json::field("name", &SourceNode::name, json::read_string, Presence::Default),
              json::field("icon", &SourceNode::icon, json::read_string, Presence::Default),
          },
      .allow_array = true,
      .deny_unknown = true,
  };
  return record;
}

const json::Record<ItemSource>& source_record() {
  static const json::Record<ItemSource> record{
      .expecting = "struct ItemSource",
      .fields =
          {
              json::field("version", &ItemSource::version, json::read_u8),
              json::field("basis", &ItemSource::basis, read_basis),
              json::field("path", &ItemSource::path, read_path),
          },
      .allow_array = true,
      .deny_unknown = true,
  };
  return record;
}

const json::Record<ItemSourceInput>& input_record() {
  static const json::Record<ItemSourceInput> record{
      .expecting = "struct ItemSourceInput",
      .fields = {json::field("path", &ItemSourceInput::path, read_path)},
      .allow_array = true,
      .deny_unknown = true,
  };
  return record;
}

void write_key(std::string& out, std::string_view key) {
  json::write_string(out, key);
  out += ':';
}

void write_optional_member(std::string& out, std::string_view key,
                           const std::optional<std::string>& value) {
  if (!value) return;
  out += ',';
  write_key(out, key);
  json::write_string(out, *value);
}

}  // namespace

json::Result<SourceNode> read_source_node(const Node& n) { return node_record().read(n); }

json::Result<ItemSource> read_item_source(const Node& n) { return source_record().read(n); }

json::Result<ItemSource> read_item_source(const json::Value& value) {
  return read_item_source(Node(value));
}

json::Result<ItemSourceInput> read_item_source_input(const Node& n) {
  return input_record().read(n);
}

json::Result<ItemSource> item_source_from_json(std::string_view text) {
  return json::read_text(text, [](const Node& n) { return read_item_source(n); });
}

json::Result<std::optional<ItemSource>> read_optional_item_source(const Node& n) {
  return json::read_optional(n, [](const Node& v) { return read_item_source(v); });
}

json::Result<std::optional<ItemSource>> read_optional_item_source(const json::Value& value) {
  return read_optional_item_source(Node(value));
}

void write_item_source(std::string& out, const ItemSource& source) {
  out += "{\"version\":";
  out += std::to_string(source.version);
  out += ",\"basis\":";
  json::write_string(out, basis_word(source.basis));
  out += ",\"path\":[";
  bool first = true;
  for (const SourceNode& node : source.path) {
    if (!first) out += ',';
    first = false;
    out += '{';
    write_key(out, "kind");
    json::write_string(out, node.kind);
    write_optional_member(out, "id", node.id);
    write_optional_member(out, "name", node.name);
    write_optional_member(out, "icon", node.icon);
    out += '}';
  }
  out += "]}";
}

std::string item_source_to_json(const ItemSource& source) {
  std::string out;
  write_item_source(out, source);
  return out;
}

void write_optional_item_source(std::string& out, const std::optional<ItemSource>& source) {
  if (source) {
    write_item_source(out, *source);
  } else {
    out += "null";
  }
}

}  // namespace tandrill::item_source
