#pragma once

// The 21-symbol ids of copies, collections and devices.

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrill::base::ids {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
inline constexpr std::size_t kLength = 21;

bool is_id_symbol(char c);
// Exactly 21 bytes, each from the alphabet.
bool is_id(std::string_view s);
// A fresh id: each symbol one random byte & 63, drawn with getrandom(2).
std::string new_id();

}  // namespace tandrill::base::ids
