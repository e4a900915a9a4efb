#pragma once
// The enabled native format handlers, chosen by NATIVE_FORMATS.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/copy_detection/services/native_format/contract.hpp"

namespace tandrill::copy_detection::services::native_format::registry {

inline constexpr std::string_view kLogTarget = "tandrill_copy_detection::services::native_format::registry";

// The nine handlers in built-in order.
std::vector<std::unique_ptr<contract::FormatHandler>> builtin_handlers();

// The registry of `handlers` (in their given order) for `request`. A handler
// whose dependency is not enabled is left out, logged and recorded.
std::expected<contract::Registry, std::string> build(std::vector<std::unique_ptr<contract::FormatHandler>> handlers,
                                                     const std::vector<std::string>& request);

// The built-in handlers for the request held by `value`, NATIVE_FORMATS's value.
std::expected<contract::Registry, std::string> registry_from_value(std::optional<std::string_view> value);

// The built-in handlers for the process's NATIVE_FORMATS.
std::expected<contract::Registry, std::string> registry_from_env();

}  // namespace tandrill::copy_detection::services::native_format::registry
