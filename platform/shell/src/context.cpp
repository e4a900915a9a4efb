/*
 * Builds a Content-Security-Policy value from a list of directives and checks whether text is a
 * semantic version. The version check peels off the build part, then the pre-release part, handing
 * each to the dotted-identifier helper, and requires exactly three numeric parts in what remains.
 * The functions share no state.
 */
#include "tandrill/shell/context.hpp"

#include <cctype>

namespace tandrill::shell {

std::string csp_header(std::span<const CspDirective> directives,
                       std::span<const std::string> script_hashes) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    // Hashes are appended after the directive's own sources, and only for script-src.
    if (d.name == "script-src")
      for (const auto& h : script_hashes) out += " " + h;
  }
  return out;
}

namespace {

bool numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // A lone 0 passes, while 01 fails.
  return s.size() == 1 || s[0] != '0';
}

bool dotted_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
    }
    // With the flag set, 01 fails but 0a passes, since the zero rule covers only parts made wholly
    // of digits.
    if (numeric_no_leading_zero && all_digits && !numeric_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  auto plus = text.find('+');
  // The build part goes first because it may contain a dash: in 1.2.3+a-b the dash must not start
  // a pre-release.
  if (plus != std::string_view::npos) {
    if (!dotted_identifiers(text.substr(plus + 1), false)) return false;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (!dotted_identifiers(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (!numeric_identifier(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

}  // namespace tandrill::shell
