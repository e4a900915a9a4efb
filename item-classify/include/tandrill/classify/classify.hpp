#pragma once

// The type decision for a new copy: files, image, link, code (with the
// language of its fence) or no decision. Every function here is pure and
// reentrant; the only shared state is the table of compiled patterns.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/classify/pattern.hpp"

namespace tandrill::classify {

struct Content {
  std::optional<std::string_view> text;  // UTF-8; invalid sequences read as U+FFFD
  // Only whether it is present and not empty matters.
  std::optional<std::string_view> image;
  std::size_t file_count = 0;
};

enum class Kind { Code, Image, Link, Files };

struct Verdict {
  Kind kind;
  std::optional<std::string> detail;  // the fence language, for code only

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

std::optional<Verdict> determine_item_type(const Content& content);

// The fence language of a copy's untrimmed UTF-8 text: the rest of the
// opening fence line, when the whole text is one fenced block.
std::optional<std::string> fence_language(std::string_view text);

namespace js {
// Without leading and trailing ECMAScript white space and line terminators.
std::u16string_view trim(std::u16string_view units);
}  // namespace js

namespace link {
// Whether the whole text (trimmed) is one URL of an allowed scheme.
bool is_single_url(std::u16string_view units);
}  // namespace link

namespace plain {
enum class PlainText { Undecided, Code };
PlainText classify_definitive_plain_text(std::u16string_view units);
}  // namespace plain

namespace json {
// Whether the units are one JSON object, or one non-empty array of
// containers, and nothing else. Iterative; builds no tree.
bool is_json_document(std::u16string_view units);
}  // namespace json

namespace compiled {

struct Entry {
  std::string_view name;
  pattern::Source source;
};

inline constexpr std::size_t kPatternCount = 7;

// The patterns the decision uses, in the order `build` compiles them.
inline constexpr std::array<Entry, kPatternCount> kTable{{
    {"fence-open", {R"re(^```[\w#+.-]*[ \t]*\r?\n)re", ""}},
    {"fence-close", {R"re(\r?\n```$)re", ""}},
    {"markup-open", {R"re(^<(?:!DOCTYPE\s|\?xml\s|[a-zA-Z][\w:-]*(?:\s[^<>]*)?\/?>))re", "i"}},
    {"markup-close", {R"re(<\/[a-zA-Z][\w:-]*\s*>|\/>)re", ""}},
    {"mailto-address", {R"re(^mailto:[^\s@,;?]+@[^\s@,;?]+\.[^\s@,;?]+(?:\?\S*)?$)re", "i"}},
    {"tel-sms-number", {R"re(^(?:tel|sms):\+?[0-9][0-9().;=a-z-]{2,}$)re", "i"}},
    {"web-scheme", {R"re(^[a-z][a-z0-9+.-]*:\/\/)re", "i"}},
}};

struct Patterns {
  pattern::Regex fence_open;
  pattern::Regex fence_close;
  pattern::Regex markup_open;
  pattern::Regex markup_close;
  pattern::Regex mailto_address;
  pattern::Regex tel_sms_number;
  pattern::Regex web_scheme;
};

// Compiles every entry in order. A pattern that does not compile is a
// defect of the program: it writes "classifier pattern `{}` does not
// compile: {}" to standard error and aborts.
std::vector<pattern::Regex> compile_table(std::span<const Entry> table);

// The table of `kTable`, compiled.
Patterns build();

// The process-wide table, built by `build` on first use; concurrent first
// callers wait for the one build.
const Patterns& patterns();

}  // namespace compiled

}  // namespace tandrill::classify
