#pragma once

// The one text form of a time the store hands out: YYYY-MM-DDTHH:MM:SS.mmmZ
// (UTC, proleptic Gregorian, three fraction digits), and its strict reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::time {

inline constexpr std::int64_t kDayMs = 86'400'000;

// Any 64-bit value formats; years outside 0..9999 give a longer text (five or
// more year digits, or a "-" before the year), which parse_iso refuses.
std::string format_iso(std::int64_t ms);

// Exactly the 24-character form, and only a text that formats back to itself.
std::optional<std::int64_t> parse_iso(std::string_view text);

// Day number relative to 1970-01-01.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace tandrill::time
