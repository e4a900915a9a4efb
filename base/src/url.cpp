#include "tandrill/base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "tandrill/base/text.hpp"

namespace tandrill::base::url {
namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every code point that may take part in one of the checks below is ASCII,
// so the parser walks UTF-8 bytes; a non-ASCII byte never matches any of them.
constexpr bool is_forbidden_host(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
constexpr bool is_forbidden_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

struct SchemeInfo {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SchemeInfo, 6> kSpecial{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// ---------------------------------------------------------------- IPv4

// A part of a dotted address in decimal, 0x-hex or 0-octal. Values beyond
// 2^32 saturate: they fail later either way, and must not wrap into range.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(kSaturated, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A domain whose last label looks numeric must be an IPv4 address, so that
// "1.2.3.999" fails instead of becoming a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------- IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(in[p])) return std::nullopt;
        while (at(p) != -1 && is_digit(in[p])) {
          const unsigned digit = static_cast<unsigned>(in[p] - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    unsigned v = address[i];
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += digits;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------- domains

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    if (U_FAILURE(status)) p = nullptr;
    return std::unique_ptr<UIDNA, UidnaCloser>(p);
  }();
  return instance.get();
}

// Hyphen positions and DNS lengths do not make a URL host invalid.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(std::u16string_view domain) {
  const UIDNA* idna = uts46();
  // Without the IDNA data no domain can be checked; refusing is the only
  // answer that never accepts a host the browser would refuse.
  if (idna == nullptr) return std::nullopt;
  std::u16string out(domain.size() * 2 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    break;
  }
  std::string ascii;
  ascii.reserve(out.size());
  for (const char16_t u : out) {
    if (u > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(u));
  }
  if (ascii.empty()) return std::nullopt;
  if (std::any_of(ascii.begin(), ascii.end(), is_forbidden_domain)) return std::nullopt;
  return ascii;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return serialize_ipv6(*pieces);
  }
  if (!special) return parse_opaque_host(input);
  // Decoded bytes that are not UTF-8 become U+FFFD, which IDNA refuses.
  const auto domain = domain_to_ascii(text::to_utf16(percent_decode(input)));
  if (!domain) return std::nullopt;
  if (ends_in_a_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

// ---------------------------------------------------------------- the URL

// Leading and trailing C0 controls and spaces go, and tabs and newlines
// anywhere, before any state looks at the text.
std::string preprocess(std::string_view input) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return text::repair_utf8(out);
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The host of a "file:" URL: from `rest` (after "file:") to the first
// character that ends it. `rest` is left at the start of the path.
std::optional<std::string> parse_file_host(std::string_view& rest) {
  // "file:x" and "file:/x" have no authority, and the host stays empty.
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) {
    if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    return std::string{};
  }
  rest.remove_prefix(2);
  const std::string_view buffer = rest.substr(0, rest.find_first_of("/\\?#"));
  // "file://C:/x" names a drive, not a host, and the drive starts the path.
  if (is_windows_drive_letter(buffer)) return std::string{};
  rest.remove_prefix(buffer.size());
  if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
  if (buffer.empty()) return std::string{};
  auto host = parse_host(buffer, true);
  if (host && *host == "localhost") host->clear();
  return host;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_normalized_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The path state of a "file:" URL, from its first segment to "?", "#" or
// the end.
std::vector<std::string> parse_file_path(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::vector<std::string> path;
  while (true) {
    const std::size_t end = rest.find_first_of("/\\");
    const bool last = end == std::string_view::npos;
    const std::string_view segment = rest.substr(0, end);
    if (is_double_dot(segment)) {
      if (!path.empty() && !(path.size() == 1 && is_normalized_drive_letter(path[0]))) path.pop_back();
      if (last) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) path.emplace_back();
    } else {
      std::string s(segment);
      if (path.empty() && is_windows_drive_letter(s)) s[1] = ':';
      path.push_back(std::move(s));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  return path;
}

}  // namespace

std::optional<Url> parse(std::string_view raw) {
  const std::string input = preprocess(raw);
  const std::string_view s = input;

  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t p = 1;
  while (p < s.size() && (is_alpha(s[p]) || is_digit(s[p]) || s[p] == '+' || s[p] == '-' || s[p] == '.')) ++p;
  if (p == s.size() || s[p] != ':') return std::nullopt;

  Url url;
  url.scheme.reserve(p);
  for (std::size_t i = 0; i < p; ++i) url.scheme.push_back(lower(s[i]));
  std::string_view rest = s.substr(p + 1);

  const SchemeInfo* special = special_scheme(url.scheme);
  if (special != nullptr && special->name == "file") {
    url.host = parse_file_host(rest);
    if (!url.host) return std::nullopt;
    url.file_path = parse_file_path(rest);
    return url;
  }

  if (special != nullptr) {
    // Special schemes take any run of slashes and backslashes, even none,
    // before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    // An opaque path ("mailto:x") or a path without authority ("foo:/x").
    return url;
  }

  const std::string_view authority = rest.substr(0, rest.find_first_of(special != nullptr ? "/?#\\" : "/?#"));
  std::string_view host_port = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
  }

  // The port starts at the first colon outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    const char c = host_port[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, colon);
  if (colon != std::string_view::npos && host_text.empty()) return std::nullopt;
  if (host_text.empty()) {
    if (special != nullptr) return std::nullopt;
    url.host = std::string{};
  } else {
    url.host = parse_host(host_text, special != nullptr);
    if (!url.host) return std::nullopt;
  }

  if (colon != std::string_view::npos) {
    const std::string_view digits = host_port.substr(colon + 1);
    std::uint32_t port = 0;
    for (const char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    const bool is_default = special != nullptr && special->default_port == port;
    if (!digits.empty() && !is_default) url.port = static_cast<std::uint16_t>(port);
  }
  return url;
}

}  // namespace tandrill::base::url
