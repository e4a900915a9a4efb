#pragma once

// Ranked search over the trigram index: the text rules that choose and rank
// candidates, the order of hits and the search cursor.
//
// Characters are Unicode scalar values. Lower case is the full mapping of
// the root locale (final sigma included), the same as JavaScript's
// toLowerCase, so the front end and the store agree on what a query is.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/model_filter.hpp"

namespace tandrill::search {

inline constexpr std::size_t kMaxTokens = 12;
inline constexpr std::size_t kMaxCandidates = 256;
inline constexpr std::size_t kMinQueryChars = 3;
inline constexpr std::size_t kMinEditChars = 5;
inline constexpr std::size_t kMaxEditChars = 32;
inline constexpr std::size_t kMaxSwapChars = 7;
inline constexpr std::size_t kMaxWindows = 16;
inline constexpr std::uint8_t kMaxTier = 3;

// Full lower-case mapping; invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);
// The full upper-case mapping of one character (may be several).
std::string upper_of(char32_t c);
// Scalar values in the text, an invalid sequence counting as one.
std::size_t char_count(std::string_view text);

// The trimmed (Unicode White_Space), lower-cased search text.
std::string query_of(std::string_view search);

// Maximal runs of Alphabetic or Nd/Nl/No characters, in order.
std::vector<std::string_view> words(std::string_view text);
// The first kMaxTokens words of the query.
std::vector<std::string> tokens(std::string_view query);

// An FTS5 string: the text in double quotes, inner quotes doubled.
std::string phrase(std::string_view text);
// The MATCH expression for a query of at least kMinQueryChars characters.
std::string candidate_query(std::string_view query);
// The case forms a short query is looked for in: ASCII keeps one form (the
// index query lower-cases ASCII itself), other letters get both.
std::vector<std::string> short_case_variants(std::string_view query);

// Equal, or one substitution, insertion, deletion or neighbour swap apart.
bool within_one_edit(std::u32string_view a, std::u32string_view b);

// How a document holds a query with ASCII letters folded (as SQLite's lower()
// folds them, other bytes compared as they are): 0 when a line of it equals
// the query, 1 when it only contains it, 2 otherwise. Lines here are split at
// line feeds alone. One pass, nothing copied.
std::uint8_t line_key(std::string_view document, std::string_view query);

// The tier of a document for a query (0 best, 3 worst), or none.
std::optional<std::uint8_t> rank(std::string_view query, std::string_view document);

struct Position {
  std::string id;
  std::int64_t updated_at = 0;
  std::uint8_t tier = 0;

  // Less comes first: better tier, then newer, then larger id by bytes.
  static std::strong_ordering compare(const Position& a, const Position& b);
  friend bool operator==(const Position&, const Position&) = default;
};

// 16 lower-case hex digits of SipHash-1-3 (keys zero) over the filter's
// canonical text and a 0xFF byte.
std::string scope_key(const model::ItemsFilter& filter);
// "search-{scope}:{tier}:{updated_at}:{id}".
std::string encode_cursor(std::string_view scope, const Position& position);
// None unless the cursor was made for this scope and every part reads.
std::optional<Position> decode_cursor(std::string_view scope, std::string_view cursor);

}  // namespace tandrill::search
