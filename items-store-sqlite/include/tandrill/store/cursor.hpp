#pragma once

// The page cursor of the plain history list: URL-safe base64 without padding
// of the compact JSON {"updatedAt","id"} of the last copy on a page. Opaque to
// the front end, which only hands it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/error.hpp"

namespace tandrill::cursor {

struct Payload {
  std::string updated_at;  // ISO time text
  std::string id;
};

struct Position {
  std::string id;
  std::int64_t updated_at_ms = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The caller passes time::format_iso of the copy's update time and its id.
store::StoreResult<std::string> encode(std::string_view updated_at, std::string_view id);

// None for anything that is not a cursor this store could have made: bad
// characters or padding, stray bits, JSON that does not read, an id outside
// the cursor-id rule, or a time not in the ISO form.
std::optional<Position> decode(std::string_view cursor);

}  // namespace tandrill::cursor
