/*
 * Reads typed arguments out of an invocation's JSON for command handlers. Each reader hands the
 * key and a node reader to json::required_arg and returns either the value or an error text that
 * can go to the page as it is.
 */
#include "tandrill/shell/args.hpp"

#include <limits>

namespace tandrill::shell::args {

namespace json = base::json;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return json::invalid_args(command, key, cause);
}

std::expected<const Value*, std::string> value(const Invocation& inv, std::string_view key) {
  // The result points at the value instead of copying it, so it must not be used after the
  // invocation is gone.
  const Value* out = nullptr;
  auto r = json::required_arg(inv.json(), key, [&](const json::Node& n) -> json::Result<bool> {
    out = &n.value();
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<bool, std::string> boolean(const Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, json::read_bool);
}

std::expected<std::string, std::string> string(const Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, json::read_string);
}

json::Result<std::int8_t> read_i8(const json::Node& n) {
  const Value& v = n.value();
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // Unsigned values are tested apart: 18446744073709551615 read as a signed number would be -1
    // and pass. So 127 and -128 fit, 128 is an invalid value, and 1.5 is an invalid type.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 127
                                       : v.get<std::int64_t>() >= -128 && v.get<std::int64_t>() <= 127;
    if (!fits) return std::unexpected(n.error(json::invalid_value(v, "i8")));
    return static_cast<std::int8_t>(v.get<std::int64_t>());
  }
  return std::unexpected(n.error(json::invalid_type(v, "i8")));
}

std::expected<std::int8_t, std::string> i8(const Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, read_i8);
}

std::expected<std::uint32_t, std::string> u32(const Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, json::read_u32);
}

std::expected<std::vector<std::string>, std::string> strings(const Invocation& inv, std::string_view key) {
  return json::required_arg(inv.json(), key, [](const json::Node& n) {
    return json::read_seq<std::string>(n, json::read_string);
  });
}

// Returns the position of the matched word, so the order of words is part of the caller's logic:
// with kDirs in core_plugin, AppCache gives 2.
std::expected<std::size_t, std::string> variant(const Invocation& inv, std::string_view key,
                                                std::span<const std::string_view> words) {
  return json::required_arg(inv.json(), key,
                            [&](const json::Node& n) { return json::read_unit_variant(n, words); });
}

}  // namespace tandrill::shell::args
