#include "internal.hpp"

namespace tandrill::shell::detail {

// Strict: a repeated key, nesting 128 deep and malformed text are refused.
std::expected<Value, std::string> parse_arguments(std::string_view text) {
  auto v = base::json::parse(text);
  if (!v) return std::unexpected(v.error().to_string());
  return std::move(*v);
}

}  // namespace tandrill::shell::detail
