/*
 * Takes the draft's text from the first clipboard flavor that decodes as plain text.
 */
#include <algorithm>
#include <array>

#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::plain_text {

namespace {
constexpr std::array<std::string_view, 0> kDependsOn = {};
// Used for matching only, by exact name; during capture, decode_plain_text decides from the type
// and bytes.
constexpr std::array<std::string_view, 5> kTypes = {"public.text", "NSStringPboardType", "public.utf8-plain-text",
                                                    "public.utf16-plain-text", "public.utf16-external-plain-text"};
}  // namespace

std::string_view Handler::id() const { return "plain-text"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor>) const {
  return std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
  });
}

void Handler::capture(contract::CaptureContext& context) const {
  // Clipboard order sets the priority, not the order of kTypes. A flavor that does not decode
  // gives way to the next, and if none decodes the draft's text is left as it was.
  for (const auto& format : context.formats) {
    if (format.excluded || !format.data) continue;
    if (auto text = shared::decode_plain_text(format.type, *format.data)) {
      context.draft.text = std::move(*text);
      return;
    }
  }
}

}  // namespace tandrill::copy_detection::services::native_format::plain_text
