/*
 * Captures an Excalidraw scene from the clipboard flavors. The first usable flavor that passes the
 * scene test is parsed and sorted by key, then supplies the draft's structure and text. After
 * that, the images its elements refer to are decoded from the scene's files and saved as previews.
 * The dependency on plain-text makes the registry place that handler earlier, and the text set
 * here replaces what the draft held.
 */
#include <algorithm>
#include <array>
#include <unordered_set>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/copy_detection/services/images.hpp"
#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::excalidraw {

namespace {

using Json = base::json::Value;

constexpr std::array<std::string_view, 1> kDependsOn = {"plain-text"};
constexpr std::string_view kDataImage = "data:image/";
// Base64 packs 3 bytes into 4 characters, so this many characters decode to at most 12,582,912
// bytes. The limit is tested before decoding, and the decoded size is then held to the asset limit
// as well.
constexpr std::size_t kMaxDataUrlPayload = 16'777'216;

// The same tree with every object's members in ascending byte order of their
// keys: nlohmann's sorted object type orders them, the ordered one keeps that.
Json sorted_by_key(const Json& value) { return Json(nlohmann::json(value)); }

// The result points into the given vector and is valid only while that vector is left unchanged.
const contract::NativeFlavor* find_scene(const std::vector<contract::NativeFlavor>& formats) {
  for (const auto& format : formats) {
    if (format.excluded || !format.data) continue;
    if (images::excalidraw::is_excalidraw(format.type, *format.data)) return &format;
  }
  return nullptr;
}

// The image bytes of one file of the scene, or none.
std::optional<std::string> file_image(const Json& files, const std::string& file_id) {
  const auto file = files.find(file_id);
  if (file == files.end() || !file->is_object()) return std::nullopt;
  const auto url = file->find("dataURL");
  if (url == file->end() || !url->is_string()) return std::nullopt;
  const std::string_view text = url->get_ref<const std::string&>();
  if (!text.starts_with(kDataImage)) return std::nullopt;
  // The payload starts after the first comma: "data:image/png;base64,AAAA" yields "AAAA". Of the
  // part before it, only the prefix is checked.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto payload = text.substr(comma + 1);
  if (payload.size() > kMaxDataUrlPayload) return std::nullopt;
  auto bytes = base::base64::decode(payload);
  if (!bytes || bytes->size() > shared::kMaxAssetBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::string_view Handler::id() const { return "excalidraw"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

// A telling type name is enough; contents are tested only when no name matches. A match may still
// capture nothing, since find_scene also skips excluded flavors.
bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor> formats) const {
  for (const auto& type : types) {
    if (shared::ascii_lower(type).find("excalidraw") != std::string::npos) return true;
  }
  return std::any_of(formats.begin(), formats.end(), [](const contract::NativeFlavor& f) {
    return f.data && images::excalidraw::is_excalidraw(f.type, *f.data);
  });
}

void Handler::capture(contract::CaptureContext& context) const {
  const auto* scene = find_scene(context.formats);
  if (scene == nullptr) return;
  auto parsed = base::json::parse(*scene->data);
  if (!parsed) return;  // cannot happen: the scene test parsed the same bytes
  Json document = sorted_by_key(*parsed);
  // The files are taken out rather than copied: they hold the images as
  // data URLs, by far the largest part of a scene.
  Json files;
  if (const auto it = document.find("files"); it != document.end()) {
    files = std::move(*it);
    document.erase(it);
  }
  // Bound after the erase, which can shift the remaining members. The document must stay
  // unmodified while this reference is in use.
  const Json& elements = document.at("elements");

  model::ClipboardStructure::Excalidraw drawing;
  for (const auto& element : elements) {
    const auto deleted = element.find("isDeleted");
    // Only a boolean true drops an element from the structure. The text is written from the whole
    // document, so it still contains the deleted ones.
    if (deleted != element.end() && deleted->is_boolean() && deleted->get<bool>()) continue;
    drawing.elements.push_back(element);
  }
  context.draft.structure = model::ClipboardStructure{std::move(drawing)};
  context.draft.text = base::json::write(document);

  // Files is still null if the scene had none; structure and text are already set by then.
  if (!files.is_object()) return;
  std::vector<std::string> file_ids;
  std::unordered_set<std::string> seen;
  for (const auto& element : elements) {
    const auto file_id = element.find("fileId");
    if (file_id == element.end() || !file_id->is_string()) continue;
    const auto& name = file_id->get_ref<const std::string&>();
    // The set drops repeats while the vector keeps the order of first use: a, b, a gives a, b.
    if (seen.insert(name).second) file_ids.push_back(name);
  }
  for (const auto& file_id : file_ids) {
    const auto bytes = file_image(files, file_id);
    // A file that is missing or cannot be decoded costs only its own preview.
    if (!bytes) continue;
    const auto preview = images::image_preview(*bytes);
    if (!preview) continue;
    shared::save_preview(context, *preview);
  }
}

}  // namespace tandrill::copy_detection::services::native_format::excalidraw
