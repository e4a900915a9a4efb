/*
 * Turns a search string into index queries and sorts the documents they find into tiers. A search
 * is first trimmed and lower-cased by query_of; candidate_query or, for short input,
 * short_case_variants then widens it into conditions that fetch candidates. line_key gives a cheap
 * order among those, and rank decides the final tier or drops the document. Position::compare
 * fixes the order of the hits, and the cursor functions carry one Position between pages, tied to
 * its filter by scope_key. Apart from to_lower, which query_of and rank call themselves, nothing
 * here re-normalises a query, so callers must pass query_of's result.
 */
#include "tandrill/store/search.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <set>

#include "tandrill/base/siphash.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::search {

namespace text = base::text;

namespace {

// The root locale: no language-specific tailoring (Turkish dotless i etc.).
constexpr const char* kRootLocale = "";

enum class CaseMap { Lower, Upper };

// Case mapping can lengthen text, so the buffer starts at one and a half times the input plus 4
// units. If that is too small, ICU reports the length needed, and the second attempt runs with
// exactly that size.
std::u16string map_case(std::u16string_view in, CaseMap which) {
  if (in.empty()) return {};
  std::u16string out(in.size() + in.size() / 2 + 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto src = reinterpret_cast<const UChar*>(in.data());
    auto dst = reinterpret_cast<UChar*>(out.data());
    const auto cap = static_cast<int32_t>(out.size());
    const auto len = static_cast<int32_t>(in.size());
    const int32_t n = which == CaseMap::Lower ? u_strToLower(dst, cap, src, len, kRootLocale, &status)
                                              : u_strToUpper(dst, cap, src, len, kRootLocale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    // The mappings only fail on buffer size; anything else leaves the text as it was.
    if (U_FAILURE(status)) return std::u16string(in);
    // ICU returns the real length, and the spare units must be cut off or they would end up as
    // NULs in the text.
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::u16string(in);
}

// Decides where words begin and end for both the query and the documents, so a change here shifts
// candidate_query and rank together.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One element per decoded character, which lets swaps, windows and edits work on characters rather
// than bytes. A malformed sequence becomes the replacement character; the loop relies on
// decode_utf8 moving pos forward even then.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(text::decode_utf8(s, pos).value_or(text::kReplacement));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// The token must be a prefix of a word, not the reverse: "hel" is found in "hello", but "hello" is
// not found in "hel".
bool begins_any(const std::vector<std::string_view>& words, std::string_view token) {
  for (auto w : words) {
    if (w.starts_with(token)) return true;
  }
  return false;
}

// Reads a decimal of type T with an optional sign ("-" only when allowed).
template <class T>
std::optional<T> read_decimal(std::string_view s, bool allow_minus) {
  // from_chars takes no leading plus, so one is removed here. What follows must not be another
  // sign: "+5" reads as 5, while "++5" and "+-5" are rejected.
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  if (s.front() == '-' && (plus || !allow_minus)) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow and trailing characters both fail, so "300" is no uint8_t and "5x" is no number.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Pure ASCII text is folded byte by byte and skips the round trip through UTF-16; a single byte of
// 0x80 or more sends the whole string through ICU.
std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return text::to_utf8(map_case(text::to_utf16(s), CaseMap::Lower));
}

// The result may hold more than one character: "ß" gives "SS".
std::string upper_of(char32_t c) {
  std::string one;
  text::append_utf8(one, c);
  return text::to_utf8(map_case(text::to_utf16(one), CaseMap::Upper));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII is one byte, one character: no call to the decoder.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
    } else {
      (void)text::decode_utf8(s, pos);
    }
    ++n;
  }
  return n;
}

std::string query_of(std::string_view search) { return to_lower(text::unicode_trim(search)); }

// The views point into s, which must outlive them. A malformed sequence counts as a separator, so
// it ends the current word.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    bool word;
    if (const auto b = static_cast<unsigned char>(s[pos]); b < 0x80) {
      // Most text is ASCII: classify the byte without the decoder.
      ++pos;
      word = is_word_char(b);
    } else {
      auto c = text::decode_utf8(s, pos);
      word = c && is_word_char(*c);
    }
    if (word && start == std::string_view::npos) start = at;
    // at is where the separator began, so the word excludes it: in "ab-cd" the hyphen at 2 yields
    // the two bytes from 0, and "cd" is added after the loop.
    if (!word && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string> tokens(std::string_view query) {
  std::vector<std::string> out;
  for (auto w : words(query)) {
    if (out.size() == kMaxTokens) break;
    out.emplace_back(w);
  }
  return out;
}

// Quotes are doubled, as an FTS5 string needs: a"b becomes "a""b". Without this a quote in the
// query would end the phrase early.
std::string phrase(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Builds an expression meant to find more than finally matches; rank removes the excess. Each word
// of at least kMinQueryChars gives one OR group and the groups are joined by AND, while shorter
// words add no condition.
std::string candidate_query(std::string_view query) {
  std::vector<std::string> clauses;
  for (auto w : words(query)) {
    if (clauses.size() == kMaxTokens) break;
    const std::u32string chars = decode(w);
    const std::size_t n = chars.size();
    if (n < kMinQueryChars) continue;
    // A set, because swapping two equal neighbours gives the word itself again and windows can
    // repeat.
    std::set<std::string> phrases{phrase(w)};
    if (n >= kMinEditChars && n <= kMaxSwapChars) {
      // A swap inside a short word can destroy all its three-character windows: "abcd" typed for
      // "acbd" shares neither "abc" nor "bcd" with it. The swapped spellings are therefore
      // searched for as well.
      for (std::size_t i = 0; i + 1 < n; ++i) {
        std::u32string swapped = chars;
        std::swap(swapped[i], swapped[i + 1]);
        phrases.insert(phrase(encode(swapped)));
      }
    }
    if (n >= kMinEditChars) {
      // Windows find words that differ by an edit elsewhere: "abcdef" gives "abc", "bcd", "cde"
      // and "def", and a changed last letter still leaves the first three.
      for (std::size_t i = 0; i + 3 <= n && i < kMaxWindows; ++i) {
        phrases.insert(phrase(encode(std::u32string_view(chars).substr(i, 3))));
      }
    }
    std::string clause = "(";
    bool first = true;
    for (const auto& p : phrases) {
      if (!first) clause += " OR ";
      first = false;
      clause += p;
    }
    clause += ")";
    clauses.push_back(std::move(clause));
  }
  // The whole query must stay the first phrase, since rank_function tests phrase 0 to tell whether
  // a row holds it.
  std::string out = phrase(query);
  if (clauses.empty()) return out;
  out += " OR (";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += " AND ";
    out += clauses[i];
  }
  out += ")";
  return out;
}

// SQL's lower() folds only ASCII, so each other character with a different upper case is tried
// both ways: "é" gives "é" and "É". The list doubles with each such character, which suits only
// queries below kMinQueryChars. An empty query gives one empty variant.
std::vector<std::string> short_case_variants(std::string_view query) {
  std::vector<std::string> variants{std::string()};
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t at = pos;
    auto c = text::decode_utf8(query, pos);
    const std::string_view self = query.substr(at, pos - at);
    std::vector<std::string> copies;
    if (c && *c >= 0x80) {
      const std::string upper = upper_of(*c);
      if (upper != self) {
        // The copies must be taken before the loop below appends the original character, as they
        // need the prefix without it.
        for (const auto& v : variants) copies.push_back(v + upper);
      }
    }
    for (auto& v : variants) v += self;
    for (auto& v : copies) variants.push_back(std::move(v));
  }
  return variants;
}

// Accepts equality, one insertion, deletion or substitution, or one swap of neighbours. After the
// exchange a is the shorter, so a deletion is handled as an insertion into a.
bool within_one_edit(std::u32string_view a, std::u32string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return true;  // equal, or one insertion at the end
  if (a.size() == b.size()) {
    // one substitution
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    // one swap of neighbours
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);
  }
  // one insertion into the shorter
  return a.substr(i) == b.substr(i + 1);
}

// Returns 0 when a line equals the query, 1 when the query occurs elsewhere, and 2 when it does
// not occur. Only ASCII letters of doc are folded, without copying it. For "foobar\nFoo" and
// "foo", the hit at 0 sets 1 and the hit at 7 fills its line, so the result is 0.
std::uint8_t line_key(std::string_view doc, std::string_view query) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const std::size_t n = query.size();
  // Must come before last is computed, as the unsigned subtraction would wrap for a document
  // shorter than the query.
  if (n > doc.size()) return 2;
  // Only positions whose byte folds to the query's first byte can start a
  // match: memchr finds them, for both cases of an ASCII letter.
  const char first = n > 0 ? query.front() : '\0';
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const char* const base = doc.data();
  const std::size_t last = doc.size() - n;  // the last start that fits
  const auto next_of = [&](char c, std::size_t from) -> std::size_t {
    if (from > last) return std::string_view::npos;
    const void* hit = std::memchr(base + from, c, last - from + 1);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string_view::npos;
  };
  std::uint8_t key = 2;
  std::size_t at_first = n > 0 ? next_of(first, 0) : 0;
  std::size_t at_other = n > 0 && other != first ? next_of(other, 0) : std::string_view::npos;
  while (true) {
    std::size_t at;
    // An empty query matches at every position, so each is visited in turn in search of an empty
    // line.
    if (n == 0) {
      at = at_first;
      if (at > last) break;
      at_first = at + 1;
    } else {
      // Merges the hits of both cases in ascending order. npos is the largest value, so an
      // exhausted side never wins while the other has hits left.
      at = std::min(at_first, at_other);
      if (at == std::string_view::npos) break;
      if (at == at_first) at_first = next_of(first, at + 1);
      if (at == at_other) at_other = next_of(other, at + 1);
    }
    if (n > 0 && fold(doc[at]) != first) continue;  // an upper-case query byte never matches
    std::size_t j = 1;
    while (j < n && fold(doc[at + j]) == query[j]) ++j;
    if (j < n) continue;
    if ((at == 0 || doc[at - 1] == '\n') && (at + n == doc.size() || doc[at + n] == '\n')) return 0;
    key = 1;
  }
  return key;
}

// Tier 0 is an equal line, 1 a document containing the query, 2 one where each token begins some
// word, and 3 one where at least one token needed an edit. No value means no match.
std::optional<std::uint8_t> rank(std::string_view query, std::string_view document) {
  constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  const std::string lower = to_lower(document);
  const std::string_view doc(lower);
  std::size_t start = 0;
  // The bound includes doc.size() so that the empty line after a final line feed, or an empty
  // document, is still compared.
  while (start <= doc.size()) {
    std::size_t end = doc.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = doc.substr(start, (last ? doc.size() : end) - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (line == query) return std::uint8_t{0};
    if (last) break;
    start = end + 1;
  }
  if (doc.find(query) != std::string_view::npos) return std::uint8_t{1};
  if (char_count(query) < kMinQueryChars) return std::nullopt;
  const auto toks = tokens(query);
  if (toks.empty()) return std::nullopt;

  const auto doc_words = words(doc);
  std::vector<std::size_t> lengths;
  std::vector<std::u32string> decoded;
  std::uint8_t tier = 2;
  for (const auto& tok : toks) {
    if (begins_any(doc_words, tok)) continue;
    const std::u32string t = decode(tok);
    // A token that begins no word and lies outside the edit lengths rules out the whole document,
    // since all tokens must match.
    if (t.size() < kMinEditChars || t.size() > kMaxEditChars) return std::nullopt;
    if (lengths.empty()) {
      // Character counts are taken when first needed (kUnknown until then).
      lengths.assign(doc_words.size(), kUnknown);
      decoded.resize(doc_words.size());
    }
    bool found = false;
    for (std::size_t i = 0; i < doc_words.size() && !found; ++i) {
      // A word never has more characters than bytes: one too short in bytes
      // is too short in characters, and needs no count.
      if (doc_words[i].size() + 1 < t.size()) continue;
      if (lengths[i] == kUnknown) lengths[i] = char_count(doc_words[i]);
      const std::size_t n = lengths[i];
      if (n + 1 < t.size() || n > t.size() + 1) continue;
      // Words are never empty, so an empty entry means not decoded yet. Later tokens reuse the
      // decoded form.
      if (decoded[i].empty()) decoded[i] = decode(doc_words[i]);
      found = within_one_edit(t, decoded[i]);
    }
    if (!found) return std::nullopt;
    tier = 3;
  }
  return tier;
}

// Less means earlier in the results: lower tier, then newer, then larger id. The last two swap
// their operands to sort descending, matching the ORDER BY of the candidate statement.
std::strong_ordering Position::compare(const Position& a, const Position& b) {
  if (auto c = a.tier <=> b.tier; c != 0) return c;
  if (auto c = b.updated_at <=> a.updated_at; c != 0) return c;
  const int c = std::string_view(b.id).compare(a.id);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Identifies the filter as 16 hex digits. Changing what is hashed changes every scope, and
// decode_cursor then rejects cursors already handed out.
std::string scope_key(const model::ItemsFilter& filter) {
  auto hasher = base::siphash::sip13_zero();
  hasher.write(model::canonical_filter_text(filter));
  hasher.write("\xff");
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  return std::string(buf, 16);
}

// The id goes last because decode_cursor takes everything after the third colon as the id, so that
// part needs no escaping.
std::string encode_cursor(std::string_view scope, const Position& p) {
  return "search-" + std::string(scope) + ":" + std::to_string(p.tier) + ":" +
         std::to_string(p.updated_at) + ":" + p.id;
}

// Returns no value for a cursor made under another scope or with a malformed part; get_ranked_page
// answers that with a 400. The timestamp may be negative, the tier may not and must not exceed
// kMaxTier.
std::optional<Position> decode_cursor(std::string_view scope, std::string_view cursor) {
  const std::string head = "search-" + std::string(scope) + ":";
  if (!cursor.starts_with(head)) return std::nullopt;
  cursor.remove_prefix(head.size());
  const auto c1 = cursor.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto tier = read_decimal<std::uint8_t>(cursor.substr(0, c1), false);
  if (!tier || *tier > kMaxTier) return std::nullopt;
  cursor.remove_prefix(c1 + 1);
  const auto c2 = cursor.find(':');
  if (c2 == std::string_view::npos) return std::nullopt;
  auto updated = read_decimal<std::int64_t>(cursor.substr(0, c2), true);
  if (!updated) return std::nullopt;
  const std::string_view id = cursor.substr(c2 + 1);
  if (!validate::is_cursor_id(id)) return std::nullopt;
  return Position{std::string(id), *updated, *tier};
}

}  // namespace tandrill::search
