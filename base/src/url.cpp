#include "tandrill/base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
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

// ---------------------------------------------------------------- percent-encode sets

// The input is UTF-8, and every byte of a non-ASCII code point is above
// 0x7E, so encoding byte by byte is the Standard's UTF-8 percent-encoding.
constexpr bool in_c0_control_set(unsigned char u) { return u <= 0x1F || u > 0x7E; }
constexpr bool in_fragment_set(unsigned char u) {
  return in_c0_control_set(u) || u == ' ' || u == '"' || u == '<' || u == '>' || u == '`';
}
constexpr bool in_query_set(unsigned char u) {
  return in_c0_control_set(u) || u == ' ' || u == '"' || u == '#' || u == '<' || u == '>';
}
constexpr bool in_special_query_set(unsigned char u) { return in_query_set(u) || u == '\''; }
constexpr bool in_path_set(unsigned char u) {
  return in_query_set(u) || u == '?' || u == '`' || u == '{' || u == '}';
}
constexpr bool in_userinfo_set(unsigned char u) {
  return in_path_set(u) || u == '/' || u == ':' || u == ';' || u == '=' || u == '@' || (u >= '[' && u <= '^') ||
         u == '|';
}

template <class InSet>
void percent_encode_into(std::string& out, char c, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  if (in_set(u)) {
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  } else {
    out.push_back(c);
  }
}

// ---------------------------------------------------------------- hosts

std::expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host)) {
    return std::unexpected(ParseError::InvalidDomainCharacter);
  }
  std::string out;
  for (const char c : input) percent_encode_into(out, c, in_c0_control_set);
  return out;
}

// The host parser; `special` is false for the opaque hosts of other schemes.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(ParseError::InvalidIpv6Address);
    const auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected(ParseError::InvalidIpv6Address);
    return serialize_ipv6(*pieces);
  }
  if (!special) return parse_opaque_host(input);
  // Decoded bytes that are not UTF-8 become U+FFFD, which IDNA refuses.
  auto domain = domain_to_ascii(text::to_utf16(percent_decode(input)));
  if (!domain) return std::unexpected(ParseError::InvalidDomain);
  if (std::any_of(domain->begin(), domain->end(), is_forbidden_domain)) {
    return std::unexpected(ParseError::InvalidDomainCharacter);
  }
  if (ends_in_a_number(*domain)) {
    auto v4 = parse_ipv4(*domain);
    if (!v4) return std::unexpected(ParseError::InvalidIpv4Address);
    return std::move(*v4);
  }
  return std::move(*domain);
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
bool is_normalized_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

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

// "file:///C:/x" keeps its drive however many ".." follow it.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

constexpr int kEof = -1;

// The basic URL parser of the Standard without a base URL and without a
// state override: the states that only those reach are left out.
class Parser {
 public:
  explicit Parser(std::string input) : s_(std::move(input)) {}

  std::expected<Url, ParseError> run() {
    for (;;) {
      if (auto step = step_once(at(p_)); !step) return std::unexpected(step.error());
      // A state may step back to look at the end again under the next state.
      if (p_ >= static_cast<std::ptrdiff_t>(s_.size())) break;
      ++p_;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < s_.size() ? static_cast<unsigned char>(s_[i]) : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < s_.size() ? std::string_view(s_).substr(next) : std::string_view{};
  }
  bool special() const { return special_ != nullptr; }
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  std::expected<void, ParseError> step_once(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (c != kEof && is_alpha(static_cast<char>(c))) {
          buffer_.push_back(lower(static_cast<char>(c)));
          state_ = State::Scheme;
          return {};
        }
        return std::unexpected(ParseError::RelativeUrlWithoutBase);

      case State::Scheme:
        if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' ||
                          c == '.')) {
          buffer_.push_back(lower(static_cast<char>(c)));
          return {};
        }
        if (c == ':') {
          url_.scheme = std::exchange(buffer_, {});
          special_ = special_scheme(url_.scheme);
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::OpaquePath;
          }
          return {};
        }
        // Without a base, a text whose scheme does not end in ":" is a
        // relative URL.
        return std::unexpected(ParseError::RelativeUrlWithoutBase);

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        return {};

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return {};

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return {};

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_into(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
          }
          buffer_.clear();
          return {};
        }
        if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return std::unexpected(ParseError::EmptyHost);
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
          return {};
        }
        buffer_.push_back(static_cast<char>(c));
        return {};

      case State::Host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return std::unexpected(ParseError::EmptyHost);
          auto host = parse_host(buffer_, special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::Port;
          return {};
        }
        if (ends_authority(c)) {
          --p_;
          if (special() && buffer_.empty()) return std::unexpected(ParseError::EmptyHost);
          auto host = parse_host(buffer_, special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
          return {};
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
        return {};

      case State::Port:
        if (c != kEof && is_digit(static_cast<char>(c))) {
          buffer_.push_back(static_cast<char>(c));
          return {};
        }
        if (ends_authority(c)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::unexpected(ParseError::InvalidPort);
            }
            if (!(special() && special_->default_port == port)) url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --p_;
          return {};
        }
        return std::unexpected(ParseError::InvalidPort);

      case State::File:
        url_.host = std::string{};
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --p_;
        }
        return {};

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --p_;
        }
        return {};

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" names a drive, not a host: the buffer becomes the
            // path's first segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = std::string{};
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, true);
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
          return {};
        }
        buffer_.push_back(static_cast<char>(c));
        return {};

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        return {};

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
          return {};
        }
        percent_encode_into(buffer_, static_cast<char>(c), in_path_set);
        return {};
      }

      case State::OpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          percent_encode_into(*url_.opaque_path, static_cast<char>(c), in_c0_control_set);
        }
        return {};

      case State::Query:
        if (c == kEof || c == '#') {
          for (const char b : buffer_) {
            if (special()) {
              percent_encode_into(*url_.query, b, in_special_query_set);
            } else {
              percent_encode_into(*url_.query, b, in_query_set);
            }
          }
          buffer_.clear();
          if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return {};

      case State::Fragment:
        if (c != kEof) percent_encode_into(*url_.fragment, static_cast<char>(c), in_fragment_set);
        return {};
    }
    return {};
  }

  std::string s_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::SchemeStart;
  std::string buffer_;
  Url url_;
  const SchemeInfo* special_ = nullptr;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::string_view describe(ParseError e) {
  switch (e) {
    case ParseError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case ParseError::EmptyHost:
      return "empty host";
    case ParseError::InvalidPort:
      return "invalid port number";
    case ParseError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case ParseError::InvalidDomain:
      return "invalid international domain name";
    case ParseError::InvalidDomainCharacter:
      break;
  }
  return "invalid domain character";
}

bool Url::is_special() const { return special_scheme(scheme) != nullptr; }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string{}; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string{}; }

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without "/." the path's empty first segment would read as "//host".
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme != "ftp" && scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return "null";
  std::string out = scheme + "://" + host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::expected<Url, ParseError> parse(std::string_view raw) { return Parser(preprocess(raw)).run(); }

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> out;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return text::repair_utf8(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    if (eq == std::string_view::npos)
      out.push_back({decode(sequence), std::string()});
    else
      out.push_back({decode(sequence.substr(0, eq)), decode(sequence.substr(eq + 1))});
  }
  return out;
}

}  // namespace tandrill::base::url
