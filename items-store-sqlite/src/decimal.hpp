#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandrill::store::detail {

// Decimal digits of `v` with leading zeros up to `width` digits; a sign stays in front.
inline std::string zero_padded(std::int64_t v, std::size_t width) {
  std::string digits = std::to_string(v);
  std::string sign;
  if (!digits.empty() && digits.front() == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return sign + digits;
}

}  // namespace tandrill::store::detail
