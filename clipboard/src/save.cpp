/*
 * Decides what saving a piece of clipboard content means, without doing any I/O. plan_save takes
 * the first source present, in the order text, image reference, rich content, and returns the
 * matching kind of plan or an error. A source that is present but invalid ends in an error; the
 * later ones are not tried.
 */
#include "tandrill/clipboard/services/save.hpp"

#include "tandrill/copy_detection/model.hpp"

namespace tandrill::clipboard::services::save {

namespace cm = copy_detection::model;

namespace {

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

}  // namespace

std::expected<void, std::string> reject_image_reference(std::string_view image) {
  if (image.starts_with("asset:")) return fail("Image reference was not resolved to a readable URL before the call");
  return {};
}

std::expected<SavePlan, std::string> plan_save(const model::ClipboardContent& content) {
  if (content.text) return Text{*content.text};
  if (content.image) {
    const std::string& image = *content.image;
    if (auto r = reject_image_reference(image); !r) return std::unexpected(r.error());
    if (image.starts_with("item:")) {
      const std::string_view rest = std::string_view(image).substr(5);
      // The handle has the form item:first/second, and both parts must be valid IDs. For
      // item:ab/cd, rest is ab/cd and slash is 2, so the parts are ab and cd.
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos || !cm::is_valid_id(rest.substr(0, slash)) ||
          !cm::is_valid_id(rest.substr(slash + 1))) {
        return fail("Invalid local image handle");
      }
      return LocalImage{image};
    }
    if (image.starts_with("https://")) return RemoteImage{image};
    return fail("Invalid image URL: must be HTTPS");
  }
  if (content.rich_content) {
    const auto& rich = *content.rich_content;
    for (const auto& item : rich.items) {
      // The first item with an image decides, through its first image only; a later item is no
      // fallback if that preview turns out unusable.
      if (item.images.empty()) continue;
      const std::string& id = item.images.front();
      const cm::ClipboardAsset* preview = nullptr;
      for (const auto& asset : rich.assets) {
        if (asset.id == id && asset.kind == cm::AssetKind::Preview && asset.content_type == "image/png") {
          preview = &asset;
          break;
        }
      }
      if (!preview) return fail("Invalid preview asset");
      if (preview->byte_length > kMaxPreviewBytes) return fail("Preview asset exceeds the size limit");
      const auto entry = content.local_assets.find(id);
      if (entry == content.local_assets.end()) return fail("Missing local preview asset");
      return LocalPreview{entry->second, preview->byte_length};
    }
  }
  return fail("No content to save");
}

}  // namespace tandrill::clipboard::services::save
