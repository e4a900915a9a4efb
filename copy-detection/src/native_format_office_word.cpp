/*
 * Recognises Word clipboard flavors by their type name and adds nothing to the draft.
 */
#include <array>

#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::office_word {

namespace {
// Because of this entry the registry disables the handler when html is not enabled.
constexpr std::array<std::string_view, 1> kDependsOn = {"html"};
}  // namespace

std::string_view Handler::id() const { return "office-word"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor> formats) const {
  (void)formats;
  for (const auto& type : types) {
    // Lowering the case first lets "com.microsoft.Word" and longer names with that start match the
    // lower-case prefix.
    if (shared::ascii_lower(type).starts_with("com.microsoft.word")) return true;
  }
  return false;
}

// Recognised only: nothing of the item is derived from these formats yet.
void Handler::capture(contract::CaptureContext&) const {}

}  // namespace tandrill::copy_detection::services::native_format::office_word
