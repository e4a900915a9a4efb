/*
 * Recognises a drawing scene among offered clipboard formats. Cheap checks on the leading byte
 * come first, then the JSON is parsed and its elements are checked, and last a type name must
 * match, either the offered one or the one inside the document.
 */
#include <array>

#include "tandrill/base/json.hpp"
#include "tandrill/copy_detection/services/images.hpp"

namespace tandrill::copy_detection::services::images::excalidraw {

namespace {

constexpr std::array<std::string_view, 4> kSceneTypes = {
    "excalidraw", "excalidraw/clipboard", "excalidraw-api/clipboard", "application/vnd.excalidraw.clipboard+json"};
// The MIME name is absent here: it counts as an offered type but not as the document's own "type".
constexpr std::array<std::string_view, 3> kDocumentTypes = {"excalidraw", "excalidraw/clipboard",
                                                            "excalidraw-api/clipboard"};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty string passes; a missing key or a value of another type does not.
bool has_string(const base::json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (const auto w : words) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

bool is_excalidraw(std::string_view type, std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && is_json_space(bytes[start])) ++start;
  // Only an object can be a scene; looking at the first byte spares parsing
  // every large text that is offered.
  if (start == bytes.size() || bytes[start] != '{') return false;
  const auto doc = base::json::parse(bytes);
  if (!doc || !doc->is_object()) return false;
  const auto elements = doc->find("elements");
  if (elements == doc->end() || !elements->is_array()) return false;
  // An empty array passes this loop, so the type name alone then decides. One malformed element
  // rejects the whole scene.
  for (const auto& e : *elements) {
    if (!e.is_object() || !has_string(e, "id") || !has_string(e, "type")) return false;
  }
  if (one_of(type, kSceneTypes)) return true;
  const auto own = doc->find("type");
  return own != doc->end() && own->is_string() && one_of(own->get_ref<const std::string&>(), kDocumentTypes);
}

}  // namespace tandrill::copy_detection::services::images::excalidraw
