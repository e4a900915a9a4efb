#pragma once
// The NATIVE_FORMATS request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrill::copy_detection::services::native_format::config {

inline constexpr std::string_view kVariable = "NATIVE_FORMATS";

// The nine built-in ids in built-in order.
std::vector<std::string> default_request();

// Unset or not UTF-8: the default list. Otherwise the comma-separated ids,
// each trimmed of Unicode white space, empty pieces skipped, later repeats
// dropped; ids are exact and case-sensitive.
std::vector<std::string> parse_native_formats(std::optional<std::string_view> value);

}  // namespace tandrill::copy_detection::services::native_format::config
