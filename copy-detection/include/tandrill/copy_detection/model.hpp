#pragma once
// The id rule of everything that becomes part of a file path.

#include <string_view>

namespace tandrill::copy_detection::model {

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_id(std::string_view id);

}  // namespace tandrill::copy_detection::model
