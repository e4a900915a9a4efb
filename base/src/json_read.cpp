// Reader messages, primitive readers and the command-argument texts.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tandrill/base/json.hpp"

namespace tandrill::base::json {

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  const auto tick = [&](std::string_view name) {
    out.push_back('`');
    out.append(name);
    out.push_back('`');
  };
  switch (names.size()) {
    case 0:
      break;
    case 1:
      tick(names[0]);
      break;
    case 2:
      tick(names[0]);
      out += " or ";
      tick(names[1]);
      break;
    default:
      out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        tick(names[i]);
      }
  }
  return out;
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string out = "unknown field `" + std::string(name) + "`, ";
  if (expected.empty()) return out + "there are no fields";
  return out + "expected " + one_of(expected);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(word) + "`, ";
  if (expected.empty()) return out + "there are no variants";
  return out + "expected " + one_of(expected);
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string elements_expectation(std::string_view expecting, std::size_t n) {
  return std::string(expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---------------------------------------------------------------------------

Result<std::string> read_string(const Node& n) {
  if (!n.value().is_string()) return std::unexpected(n.error(invalid_type(n.value(), "a string")));
  return n.value().get<std::string>();
}

Result<bool> read_bool(const Node& n) {
  if (!n.value().is_boolean()) return std::unexpected(n.error(invalid_type(n.value(), "a boolean")));
  return n.value().get<bool>();
}

namespace {

// An unsigned integer of at most `max`. A value built in code may hold a
// non-negative number as number_integer; it is read like the unsigned form.
Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view name) {
  const Value& v = n.value();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(n.error(invalid_value(v, name)));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max) {
      return std::unexpected(n.error(invalid_value(v, name)));
    }
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(n.error(invalid_type(v, name)));
}

template <class U>
Result<U> read_narrow(const Node& n, std::string_view name) {
  auto u = read_unsigned(n, std::numeric_limits<U>::max(), name);
  if (!u) return std::unexpected(std::move(u.error()));
  return static_cast<U>(*u);
}

}  // namespace

Result<std::uint64_t> read_u64(const Node& n) {
  return read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> read_u32(const Node& n) {
  return read_narrow<std::uint32_t>(n, "u32");
}

Result<std::uint16_t> read_u16(const Node& n) {
  return read_narrow<std::uint16_t>(n, "u16");
}

Result<std::uint8_t> read_u8(const Node& n) {
  return read_narrow<std::uint8_t>(n, "u8");
}

Result<std::int64_t> read_i64(const Node& n) {
  const Value& v = n.value();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(n.error(invalid_value(v, "i64")));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(n.error(invalid_type(v, "i64")));
}

Result<double> read_f64(const Node& n) {
  const Value& v = n.value();
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(n.error(invalid_type(v, "f64")));
}

Result<Value> read_any(const Node& n) { return n.value(); }

Result<std::size_t> read_unit_variant(const Node& n, std::span<const std::string_view> words) {
  const auto index_of = [&](std::string_view w) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == w) return i;
    }
    return std::nullopt;
  };
  const Value& v = n.value();
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (const auto i = index_of(word)) return *i;
    return std::unexpected(n.error(unknown_variant(word, words)));
  }
  if (v.is_object()) {
    if (n.size() != 1) return std::unexpected(n.error(invalid_value(v, "map with a single key")));
    const std::string& word = n.key(0);
    const auto i = index_of(word);
    if (!i) return std::unexpected(n.key_error(0, unknown_variant(word, words)));
    const Node member = n.member(0);
    if (!member.is_null()) return std::unexpected(member.error(invalid_type(member.value(), "unit")));
    return *i;
  }
  return std::unexpected(n.error(invalid_type(v, "string or map")));
}

// ---------------------------------------------------------------------------

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  std::string out = "invalid args `";
  out.append(key);
  out += "` for command `";
  out.append(command);
  out += "`: ";
  out.append(cause);
  return out;
}

namespace detail {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

const Value* find_arg(const Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  for (const auto& [k, v] : args.get_ref<const Value::object_t&>()) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace detail

}  // namespace tandrill::base::json
