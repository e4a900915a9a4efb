// The editor page's request and reply forms, and the save text check.

#include <array>

#include "focused_editor/focused_editor.hpp"
#include "tandrill/base/text.hpp"

namespace tandrill::focused_editor {

namespace json = base::json;
using json::Node;

namespace {

// read_method returns an index into this list and read_payload branches on it: 0 load, 1 save, 2
// close. Reordering the words would pair methods with the wrong payloads.
constexpr std::array<std::string_view, 3> kMethods{"load", "save", "close"};
constexpr std::array<std::string_view, 2> kRequestKeys{"method", "payload"};
constexpr std::string_view kRequestShape = "adjacently tagged enum EditorRequest";

json::Result<std::size_t> read_method(const Node& n) {
  if (!n.value().is_string()) return std::unexpected(n.error(json::invalid_type(n.value(), "variant identifier")));
  const auto& word = n.value().get_ref<const std::string&>();
  for (std::size_t i = 0; i < kMethods.size(); ++i)
    if (word == kMethods[i]) return i;
  return std::unexpected(n.error(json::unknown_variant(word, kMethods)));
}

const json::Record<Load>& load_record() {
  // Built on the first call and shared afterwards; C++ makes this initialization safe between
  // threads.
  static const json::Record<Load> record{
      .expecting = "struct variant EditorRequest::Load",
      .fields = {json::field("adoptLatest", &Load::adopt_latest, json::read_bool)},
      .allow_array = false,
      .deny_unknown = true,
  };
  return record;
}

const json::Record<Save>& save_record() {
  static const json::Record<Save> record{
      .expecting = "struct variant EditorRequest::Save",
      .fields = {json::field("text", &Save::text, json::read_string)},
      .allow_array = false,
      .deny_unknown = true,
  };
  return record;
}

// The payload of `method`; `payload` absent for a missing key. `at` locates
// a missing payload.
json::Result<EditorRequest> read_payload(std::size_t method, const std::optional<Node>& payload, const Node& at) {
  // Close takes a missing payload or null and nothing else, so even an empty object is an invalid
  // type.
  if (method == 2) {
    if (payload && !payload->is_null())
      return std::unexpected(payload->error(json::invalid_type(payload->value(), "unit variant EditorRequest::Close")));
    return EditorRequest{Close{}};
  }
  // Only the object form can get here without a payload, since the array form passes its second
  // element.
  if (!payload) return std::unexpected(at.error_at_end(json::missing_field("payload")));
  if (method == 0) {
    auto load = load_record().read(*payload);
    if (!load) return std::unexpected(std::move(load.error()));
    return EditorRequest{*load};
  }
  auto save = save_record().read(*payload);
  if (!save) return std::unexpected(std::move(save.error()));
  return EditorRequest{std::move(*save)};
}

}  // namespace

json::Result<EditorRequest> read_request(const Node& n) {
  if (n.is_object()) {
    std::optional<Node> method_node, payload;
    // Both nodes are collected before either is decoded, because the payload may come first and
    // its form depends on the method. An unknown key is therefore reported ahead of a missing or
    // unknown method.
    for (std::size_t i = 0; i < n.size(); ++i) {
      const auto& key = n.key(i);
      if (key == "method")
        method_node = n.member(i);
      else if (key == "payload")
        payload = n.member(i);
      else
        return std::unexpected(n.key_error(i, json::unknown_field(key, kRequestKeys)));
    }
    if (!method_node) return std::unexpected(n.error_at_end(json::missing_field("method")));
    auto method = read_method(*method_node);
    if (!method) return std::unexpected(std::move(method.error()));
    return read_payload(*method, payload, n);
  }
  if (n.is_array()) {
    // The array form has no optional part: closing is ["close", null], and ["close"] alone fails
    // with length 1.
    if (n.size() != 2)
      return std::unexpected(n.error_at_end(json::invalid_length(n.size(), json::elements_expectation(kRequestShape, 2))));
    auto method = read_method(n.element(0));
    if (!method) return std::unexpected(std::move(method.error()));
    return read_payload(*method, n.element(1), n);
  }
  return std::unexpected(n.error(json::invalid_type(n.value(), kRequestShape)));
}

json::Value reply_json(const EditorReply& reply) {
  if (const auto* loaded = std::get_if<Loaded>(&reply)) {
    json::Value v = json::Value::object();
    v["intent"] = loaded->intent;
    v["text"] = loaded->text;
    v["richCapture"] = loaded->rich_capture;
    return v;
  }
  if (const auto* saved = std::get_if<Saved>(&reply)) return json::Value{{"itemId", saved->item_id}};
  // What remains is Closed, whose reply is JSON null.
  return nullptr;
}

std::string write_reply(const EditorReply& reply) { return json::write(reply_json(reply)); }

namespace {

// The code points of valid UTF-8 (what a JSON string decodes to); a
// malformed byte counts as a code point of its own that is not white space.
template <class F>
bool all_code_points(std::string_view s, F&& pred) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 110 means 2, 1110 means 3, 11110 means
    // 4. A stray continuation byte matches none of them and counts as 1.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text shrinks to one byte, which keeps the loop below
    // from reading past the end.
    if (i + len > s.size()) len = 1;
    // The mask keeps the lead byte's payload bits, and each further byte adds six. E3 80 80 starts
    // as 3, becomes 0xC0, then 0x3000, the ideographic space. A malformed byte becomes 0xFFFD.
    char32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!pred(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool is_savable_text(std::string_view utf8) {
  // The limit counts bytes, not characters, and a text of exactly kMaxTextBytes passes. Testing it
  // first also bounds the two scans below.
  if (utf8.empty() || utf8.size() > kMaxTextBytes) return false;
  if (utf8.find('\0') != std::string_view::npos) return false;
  // One code point that is not white space is enough, and the scan stops at the first one it
  // meets.
  return !all_code_points(utf8, [](char32_t c) { return base::text::is_unicode_space(c); });
}

}  // namespace tandrill::focused_editor
