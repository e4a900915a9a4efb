#include <array>

#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/shared.hpp"

namespace tandrill::copy_detection::services::native_format::tsv_table {

namespace {
constexpr std::array<std::string_view, 1> kDependsOn = {"plain-text"};
}  // namespace

std::string_view Handler::id() const { return "tsv-table"; }
std::span<const std::string_view> Handler::depends_on() const { return kDependsOn; }

bool Handler::matches(std::span<const std::string> types, std::span<const contract::NativeFlavor> formats) const {
  (void)types;
  // Excluded formats count too: matching looks at data, not at the flag.
  for (const auto& format : formats) {
    if (format.data && format.data->find('\t') != std::string::npos) return true;
  }
  return false;
}

// Recognised only: nothing of the item is derived from these formats yet.
void Handler::capture(contract::CaptureContext&) const {}

}  // namespace tandrill::copy_detection::services::native_format::tsv_table
