/*
 * Saves a preview for each distinct flavor payload that can be turned into one, whatever its type
 * name says.
 */
#include <algorithm>
#include <array>

#include "tandrill/copy_detection/services/images.hpp"
#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::image {

namespace {
constexpr std::array<std::string_view, 0> kDependsOn = {};
}  // namespace

std::string_view Handler::id() const { return "image"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor>) const {
  return std::any_of(types.begin(), types.end(), [](const std::string& type) { return images::is_image_flavor(type); });
}

void Handler::capture(contract::CaptureContext& context) const {
  // The list lives in the draft, so payloads already recorded there are skipped too.
  auto& seen = context.draft.seen_image_data;
  for (const auto& format : context.formats) {
    if (format.excluded || !format.data) continue;
    // Whole payloads are compared, so the same bytes offered under two types give one preview.
    if (std::find(seen.begin(), seen.end(), *format.data) != seen.end()) continue;
    // Recorded before the preview attempt, so bytes that give none are not tried again.
    seen.push_back(*format.data);
    const auto preview = images::image_preview(*format.data);
    if (!preview) continue;
    shared::save_preview(context, *preview);
  }
}

}  // namespace tandrill::copy_detection::services::native_format::image
