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

std::string encode_url(std::string_view bytes);
std::optional<std::string> decode_url(std::string_view text);

}  // namespace tandrill::base::base64
