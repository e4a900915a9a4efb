#pragma once

// Checks on what the store takes in.

#include <string_view>

namespace tandrill::validate {

// An identifier that may travel inside a page cursor: 1 to 128 bytes, each an
// ASCII letter, a digit, "-", ".", ":" or "_".
bool is_cursor_id(std::string_view id);

}  // namespace tandrill::validate
