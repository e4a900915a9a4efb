#include <algorithm>

#include "tandrill/base/text.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/classify/classify.hpp"

namespace tandrill::classify {

namespace js {
std::u16string_view trim(std::u16string_view units) { return base::text::js_trim(units); }
}  // namespace js

namespace link {

namespace {

constexpr std::size_t kMaxUnits = 2048;

// Units that never stand in a URL a person copied on its own. Testing
// them first keeps prose and markup away from the URL parser.
bool is_refused(char16_t u) {
  if (base::text::is_js_space(u)) return true;
  if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;
  switch (u) {
    case u'"': case u'<': case u'>': case u'\\': case u'^': case u'`':
    case u'{': case u'}': case u'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_single_url(std::u16string_view units) {
  const std::u16string_view t = js::trim(units);
  if (t.empty() || t.size() > kMaxUnits) return false;
  if (std::ranges::any_of(t, is_refused)) return false;

  const auto url = base::url::parse(base::text::to_utf8(t));
  if (!url) return false;

  const auto& p = compiled::patterns();
  const std::string& scheme = url->scheme;
  if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps") {
    // The scheme must be followed by "://" as written, and an empty host
    // (which "ftps://" has, not being a special scheme) is no destination.
    return p.web_scheme.is_match(t) && url->host && !url->host->empty();
  }
  if (scheme == "mailto") return p.mailto_address.is_match(t);
  if (scheme == "tel" || scheme == "sms") return p.tel_sms_number.is_match(t);
  return false;
}

}  // namespace link

namespace plain {

namespace {
constexpr std::size_t kFenceHead = 80;
constexpr std::size_t kFenceTail = 8;
constexpr std::size_t kMarkupHead = 16384;
}  // namespace

PlainText classify_definitive_plain_text(std::u16string_view units) {
  const std::u16string_view t = js::trim(units);
  if (t.empty()) return PlainText::Undecided;
  const std::size_t n = t.size();
  const auto& p = compiled::patterns();

  if (p.fence_open.is_match(t.substr(0, std::min(n, kFenceHead))) &&
      p.fence_close.is_match(t.substr(n - std::min(n, kFenceTail)))) {
    return PlainText::Code;
  }
  if (json::is_json_document(t)) return PlainText::Code;
  const std::u16string_view head = t.substr(0, std::min(n, kMarkupHead));
  if (p.markup_open.is_match(head) && p.markup_close.is_match(head)) return PlainText::Code;
  return PlainText::Undecided;
}

}  // namespace plain

std::optional<std::string> fence_language(std::string_view text) {
  const std::string_view t = base::text::unicode_trim(text);
  const std::size_t first_lf = t.find('\n');
  if (first_lf == std::string_view::npos) return std::nullopt;
  if (t.size() < 4 || !t.ends_with("\n```") || !t.starts_with("```") || first_lf < 3) {
    return std::nullopt;
  }
  std::string_view language = t.substr(3, first_lf - 3);
  while (!language.empty() &&
         (language.back() == ' ' || language.back() == '\t' || language.back() == '\r')) {
    language.remove_suffix(1);
  }
  if (language.empty()) return std::nullopt;
  const bool plain_name = std::ranges::all_of(language, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '#' || c == '+' || c == '-' || c == '.' || c == '_';
  });
  if (!plain_name) return std::nullopt;
  return std::string(language);
}

std::optional<Verdict> determine_item_type(const Content& content) {
  if (content.file_count != 0) return Verdict{Kind::Files, std::nullopt};
  if (content.image && !content.image->empty()) return Verdict{Kind::Image, std::nullopt};
  if (!content.text || content.text->empty()) return std::nullopt;

  const std::u16string units = base::text::to_utf16(*content.text);
  if (link::is_single_url(units)) return Verdict{Kind::Link, std::nullopt};
  if (plain::classify_definitive_plain_text(units) == plain::PlainText::Code) {
    return Verdict{Kind::Code, fence_language(*content.text)};
  }
  return std::nullopt;
}

}  // namespace tandrill::classify
