#pragma once
// The dependency order of the handlers: a depth-first visit.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/copy_detection/services/native_format/contract.hpp"

namespace tandrill::copy_detection::services::native_format::build_registry {

enum class Mark { InVisit, Done };

using HandlersById = std::map<std::string, const contract::FormatHandler*, std::less<>>;
using Marks = std::map<std::string, Mark, std::less<>>;

// Appends `id` to `order` after its dependencies. Fails on a cycle or an id
// without a handler.
std::expected<void, std::string> visit(std::string_view id, const HandlersById& handlers, Marks& marks,
                                       std::vector<std::string>& order);

}  // namespace tandrill::copy_detection::services::native_format::build_registry
