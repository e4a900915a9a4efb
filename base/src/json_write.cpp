// The compact writer and the {found} wording of reader messages.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/base/text.hpp"

namespace tandrill::base::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void write_integer(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest digits that read back to the same double, laid out the way
// serde_json (ryu) does: plain notation from 1e-5 up to 1e16, exponent
// notation outside, and an integral value keeps ".0" so it reads back as a
// float rather than an integer.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) out.push_back('-');
  d = std::fabs(d);
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));  // past "d."
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  exp_text.remove_prefix(1);  // to_chars always writes the exponent's sign
  int exp10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  if (exp_negative) exp10 = -exp10;

  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

// Scalars are written whole; a container only has its opening bracket
// written, and true is returned so the caller walks its children.
bool open(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::array:
      out.push_back('[');
      return true;
    case Value::value_t::object:
      out.push_back('{');
      return true;
    case Value::value_t::string:
      write_string(out, v.get_ref<const Value::string_t&>());
      return false;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return false;
    case Value::value_t::number_integer:
      write_integer(out, v.get<std::int64_t>());
      return false;
    case Value::value_t::number_unsigned:
      write_integer(out, v.get<std::uint64_t>());
      return false;
    case Value::value_t::number_float:
      write_double(out, v.get<double>());
      return false;
    case Value::value_t::binary: {
      // Never produced by the parser; written as its bytes so the writer
      // stays total.
      out.push_back('[');
      bool first = true;
      for (const std::uint8_t b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        write_integer(out, b);
      }
      out.push_back(']');
      return false;
    }
    case Value::value_t::null:
    case Value::value_t::discarded:
      break;
  }
  out += "null";
  return false;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = i;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++i;
    }
    out.append(s.substr(run, i - run));
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const std::size_t start = i;
      if (text::decode_utf8(s, i)) {
        out.append(s.substr(start, i - start));
      } else {
        text::append_utf8(out, text::kReplacement);
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_string(out, text);
  return out;
}

// Iterative, so that even a value built in code deeper than any parsed text
// cannot exhaust the stack.
void write_to(std::string& out, const Value& value) {
  if (!open(out, value)) return;
  struct Level {
    const Value* container;
    std::size_t next;
  };
  std::vector<Level> stack{{&value, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    const Value& c = *top.container;
    if (top.next == c.size()) {
      out.push_back(c.is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    const Value* child;
    if (c.is_array()) {
      child = &c.get_ref<const Value::array_t&>()[top.next];
    } else {
      const auto& member = c.get_ref<const Value::object_t&>().begin()[top.next];
      write_string(out, member.first);
      out.push_back(':');
      child = &member.second;
    }
    ++top.next;
    if (open(out, *child)) stack.push_back({child, 0});
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

std::string describe(const Value& value) {
  std::string out;
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      out = "integer `";
      write_integer(out, value.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      out = "integer `";
      write_integer(out, value.get<std::uint64_t>());
      break;
    case Value::value_t::number_float: {
      const double d = value.get<double>();
      out = "floating point `";
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        write_double(out, d);
      }
      break;
    }
    case Value::value_t::string:
      return "string " + quote(value.get_ref<const Value::string_t&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  out.push_back('`');
  return out;
}

}  // namespace tandrill::base::json
