// Argument text to a value.
#include <vector>
#include <set>

#include "internal.hpp"

namespace tandrill::shell::detail {

std::expected<Value, std::string> parse_arguments(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  std::string error;
  std::size_t depth = 0;
  auto cb = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        keys.emplace_back();
        [[fallthrough]];
      case Value::parse_event_t::array_start:
        if (++depth >= 128 && error.empty()) error = "recursion limit exceeded";
        break;
      case Value::parse_event_t::object_end:
        keys.pop_back();
        [[fallthrough]];
      case Value::parse_event_t::array_end:
        --depth;
        break;
      case Value::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && error.empty())
          error = "duplicate key `" + parsed.get<std::string>() + "`";
        break;
      default:
        break;
    }
    return error.empty();
  };
  try {
    Value v = Value::parse(text.begin(), text.end(), cb);
    if (!error.empty()) return std::unexpected(error);
    return v;
  } catch (const std::exception& e) {
    if (!error.empty()) return std::unexpected(error);
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tandrill::shell::detail
