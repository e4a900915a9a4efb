#include "tandrill/shell/args.hpp"

#include <cmath>
#include <limits>

namespace tandrill::shell::args {

namespace {

// The {found} wording of reader messages.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::string: return "string " + v.dump();
    case Value::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

template <class T>
std::expected<T, std::string> integer(const Invocation& inv, std::string_view key, std::string_view name) {
  auto v = value(inv, key);
  if (!v) return std::unexpected(v.error());
  const Value& x = **v;
  auto fail = [&](std::string cause) { return std::unexpected(invalid_args(inv.command(), key, cause)); };
  if (x.is_number_unsigned()) {
    auto n = x.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: " + describe(x) + ", expected " + std::string(name));
    return static_cast<T>(n);
  }
  if (x.is_number_integer()) {
    auto n = x.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (n >= 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return fail("invalid value: " + describe(x) + ", expected " + std::string(name));
    return static_cast<T>(n);
  }
  return fail(invalid_type(x, name));
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(cause);
}

std::expected<const Value*, std::string> value(const Invocation& inv, std::string_view key) {
  if (inv.bytes_payload())
    return std::unexpected(invalid_args(inv.command(), key,
                                        "command " + inv.command() + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  const Value& a = inv.args();
  if (a.is_object()) {
    auto it = a.find(std::string(key));
    if (it != a.end()) return &*it;
  }
  return std::unexpected(invalid_args(inv.command(), key,
                                      "command " + inv.command() + " missing required key " + std::string(key)));
}

std::expected<bool, std::string> boolean(const Invocation& inv, std::string_view key) {
  auto v = value(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(invalid_args(inv.command(), key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

std::expected<std::string, std::string> string(const Invocation& inv, std::string_view key) {
  auto v = value(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid_args(inv.command(), key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

std::expected<std::int8_t, std::string> i8(const Invocation& inv, std::string_view key) {
  return integer<std::int8_t>(inv, key, "i8");
}

std::expected<std::uint32_t, std::string> u32(const Invocation& inv, std::string_view key) {
  return integer<std::uint32_t>(inv, key, "u32");
}

std::expected<std::vector<std::string>, std::string> strings(const Invocation& inv, std::string_view key) {
  auto v = value(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(invalid_args(inv.command(), key, invalid_type(**v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : **v) {
    if (!e.is_string()) return std::unexpected(invalid_args(inv.command(), key, invalid_type(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::expected<std::size_t, std::string> variant(const Invocation& inv, std::string_view key,
                                                std::span<const std::string_view> words) {
  auto v = value(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string())
    return std::unexpected(invalid_args(inv.command(), key, invalid_type(**v, "string or map")));
  auto s = (*v)->get<std::string>();
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == s) return i;
  std::string list;
  if (words.size() == 1) {
    list = "`" + std::string(words[0]) + "`";
  } else if (words.size() == 2) {
    list = "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) list += (i ? ", `" : "`") + std::string(words[i]) + "`";
  }
  return std::unexpected(invalid_args(inv.command(), key, "unknown variant `" + s + "`, expected " + list));
}

}  // namespace tandrill::shell::args
