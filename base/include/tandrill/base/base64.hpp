#pragma once

// Strict base64 (RFC 4648). Decoders accept only the canonical encoding:
// the standard form with exactly the padding its length needs, the URL-safe
// form with none; in both, the bits left over in a final partial group must
// be zero.

#include <optional>
#include <string>
#include <string_view>

namespace tandrill::base::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

// A non-empty run of standard-alphabet symbols followed by at most two "=",
// without the length and leftover-bit rules of decode: the shape check for a
// long payload of which only a prefix is decoded.
bool is_symbols_with_padding(std::string_view text);

std::string encode_url(std::string_view bytes);
std::optional<std::string> decode_url(std::string_view text);

}  // namespace tandrill::base::base64
