#include <array>

#include "tandrill/base/base64.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/copy_detection/services/images.hpp"
#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::html {

namespace {

constexpr std::array<std::string_view, 0> kDependsOn = {};
constexpr std::string_view kDataImage = "data:image/";
constexpr std::string_view kBase64Marker = ";base64,";
// The longest base64 text that can still decode to at most the asset size;
// anything longer is refused without decoding it.
constexpr std::size_t kMaxBase64Chars = (shared::kMaxAssetBytes + 2) / 3 * 4;

// The reference that stands in place of one inline image.
std::string replace_data_uri(std::string_view uri, contract::CaptureContext& context) {
  const auto marker = uri.find(kBase64Marker);
  if (marker == std::string_view::npos) return std::string(shared::kUnavailableAsset);
  const auto payload = uri.substr(marker + kBase64Marker.size());
  if (payload.size() > kMaxBase64Chars) return std::string(shared::kUnavailableAsset);
  const auto bytes = base::base64::decode(payload);
  if (!bytes || bytes->size() > shared::kMaxAssetBytes) return std::string(shared::kUnavailableAsset);
  const auto preview = images::image_preview(*bytes);
  if (!preview) return std::string(shared::kUnavailableAsset);
  const auto id = shared::save_preview(context, *preview);
  if (!id) return std::string(shared::kUnavailableAsset);
  return std::string(shared::kAssetScheme) + *id;
}

std::string rewrite_inline_images(std::string_view text, contract::CaptureContext& context) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t from = 0;    // where the next search starts
  // The nearest quote before `scanned`, kept as the search moves on, so that
  // many occurrences do not each look back over the whole text.
  std::size_t scanned = 0;
  std::size_t last_quote = std::string_view::npos;
  while (true) {
    const auto at = text.find(kDataImage, from);
    if (at == std::string_view::npos) break;
    for (; scanned < at; ++scanned) {
      if (text[scanned] == '"' || text[scanned] == '\'') last_quote = scanned;
    }
    if (last_quote == std::string_view::npos) {
      from = at + kDataImage.size();
      continue;
    }
    const auto close = text.find(text[last_quote], at);
    if (close == std::string_view::npos) break;
    out.append(text.substr(copied, at - copied));
    out += replace_data_uri(text.substr(at, close - at), context);
    copied = close;
    from = close;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string_view Handler::id() const { return "html"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor>) const {
  for (const auto& type : types) {
    if (type == "public.html") return true;
  }
  return false;
}

void Handler::capture(contract::CaptureContext& context) const {
  const contract::NativeFlavor* source = nullptr;
  for (const auto& format : context.formats) {
    if (format.type == "public.html" && !format.excluded) {
      source = &format;
      break;
    }
  }
  if (source == nullptr || !source->data || !base::text::is_valid_utf8(*source->data)) return;
  // `formats` is not touched below, so the view into it stays valid while
  // previews are appended to the context.
  context.draft.html = rewrite_inline_images(*source->data, context);
}

}  // namespace tandrill::copy_detection::services::native_format::html
