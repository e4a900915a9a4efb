#pragma once

// A parser of absolute URLs (no base URL) that follows the WHATWG URL
// Standard, so that it agrees with the browser's `new URL(text)`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrill::base::url {

struct Url {
  // Lower-case, without the trailing ":" (`protocol` minus its colon).
  std::string scheme;
  // The serialized host as the Standard writes it (`hostname`): a domain
  // in ASCII, an IPv4 address in dotted decimal, an IPv6 address in
  // brackets, or an opaque host. Null (no authority) and empty are distinct.
  std::optional<std::string> host;
  // Absent when the URL has none or it is the scheme's default port.
  std::optional<std::uint16_t> port;
  // Only for "file:" URLs: the path segments after dot segments were
  // resolved, not yet percent-decoded. The Standard's percent-encoding is
  // left out: decoding these gives the same bytes as decoding the encoded
  // path would. Empty for every other scheme.
  std::vector<std::string> file_path;

  friend bool operator==(const Url&, const Url&) = default;
};

// The parsed URL, or none where the Standard's parser fails. Input is UTF-8;
// an invalid sequence counts as U+FFFD. Query and fragment are only
// consumed, and so is the path of every scheme but "file".
std::optional<Url> parse(std::string_view input);

}  // namespace tandrill::base::url
