/*
 * Reads the front end's JSON into clipboard content and a replay mode, writes the result of a
 * clipboard write back as JSON, and maps asset values to paths. Content is read through one shared
 * record that pairs each key with a member and its reader. The two word tables tie enum values to
 * their JSON spelling by position.
 */
#include <array>

#include "tandrill/clipboard/model.hpp"

namespace tandrill::clipboard::model {

namespace json = base::json;
using json::Node;
using json::Presence;

namespace {

// read_replay_mode works with the index of the matched word, so "original" must stay first.
constexpr std::array<std::string_view, 2> kModeWords = {"original", "text"};
// Indexed by Fidelity's numeric value: PartialFormats is 1 and gives "partial_formats". A new
// enumerator needs its word at the same position.
constexpr std::array<std::string_view, 3> kFidelityWords = {"original_formats", "partial_formats", "plain"};

json::Result<std::optional<std::string>> read_optional_string(const Node& n) {
  return json::read_optional(n, json::read_string);
}

json::Result<std::map<std::string, std::string>> read_string_map(const Node& n) {
  // Null is not an object and fails here, while an empty object gives an empty map.
  if (!n.is_object()) return std::unexpected(n.error(json::invalid_type(n.value(), "a map")));
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = json::read_string(n.member(i));
    if (!v) return std::unexpected(std::move(v.error()));
    out.insert_or_assign(n.key(i), std::move(*v));
  }
  return out;
}

// Every field may be left out of the array form, so every field takes a
// default; null then reaches the reader, which is how `localAssets` null is
// refused while the other three read null as none.
const json::Record<ClipboardContent>& content_record() {
  // Built on the first call and shared afterwards. Keep the fields in this order, which is the one
  // the array form promises.
  static const json::Record<ClipboardContent> record{
      .expecting = "struct ClipboardContent",
      .fields =
          {
              json::field("text", &ClipboardContent::text, read_optional_string, Presence::Default),
              json::field("image", &ClipboardContent::image, read_optional_string, Presence::Default),
              json::field("richContent", &ClipboardContent::rich_content,
                          copy_detection::model::read_optional_rich_clipboard_content, Presence::Default),
              json::field("localAssets", &ClipboardContent::local_assets, read_string_map, Presence::Default),
          },
  };
  return record;
}

}  // namespace

json::Result<ClipboardContent> read_clipboard_content(const Node& n) { return content_record().read(n); }

json::Result<ReplayMode> read_replay_mode(const Node& n) {
  auto index = json::read_unit_variant(n, kModeWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? ReplayMode::Original : ReplayMode::Text;
}

std::string_view to_string(Fidelity fidelity) { return kFidelityWords[static_cast<std::size_t>(fidelity)]; }

Json to_json(const ClipboardWriteResult& result) {
  Json j = Json::object();
  j["fidelity"] = std::string(to_string(result.fidelity));
  // Set before the loop so that a result with nothing missing still carries the key, as an empty
  // array.
  j["missingTypes"] = Json::array();
  for (const auto& t : result.missing_types) j["missingTypes"].push_back(t);
  return j;
}

std::string write_json(const ClipboardWriteResult& result) { return json::write(to_json(result)); }

std::expected<std::filesystem::path, std::string> resolve_local_asset(const std::filesystem::path& root,
                                                                      std::string_view value) {
  const auto refuse = [&] { return std::unexpected("Invalid local asset path: " + std::string(value)); };
  // The slash test is needed because the loop skips empty pieces: without it "/a" would pass as
  // root/a.
  if (value.empty() || value.find('\\') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos || value.front() == '/') {
    return refuse();
  }
  std::filesystem::path out = root;
  bool appended = false;
  std::size_t start = 0;
  // Takes one piece between slashes per round. "a//b/./c" gives root/a/b/c, "./a" is refused
  // because its dot comes first, and "a/../b" is refused although it would end up under `root`.
  for (bool first = true;; first = false) {
    const std::size_t slash = value.find('/', start);
    const std::string_view part =
        value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return refuse();
    if (part == ".") {
      if (first) return refuse();
    } else if (!part.empty()) {
      out /= std::string(part);
      appended = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!appended) return refuse();
  return out;
}

}  // namespace tandrill::clipboard::model
