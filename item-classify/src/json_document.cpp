#include <cstdint>
#include <vector>

#include "tandrill/classify/classify.hpp"

namespace tandrill::classify::json {

namespace {

constexpr std::size_t kMaxUnits = 65536;

bool is_blank(char16_t u) { return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r'; }
bool is_digit(char16_t u) { return u >= u'0' && u <= u'9'; }
bool is_hex(char16_t u) {
  return is_digit(u) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

class Scanner {
 public:
  explicit Scanner(std::u16string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  char16_t peek() const { return s_[i_]; }
  void advance() { ++i_; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++i_;
  }

  bool string() {
    ++i_;  // opening quotation mark
    while (!at_end()) {
      const char16_t u = s_[i_++];
      if (u == u'"') return true;
      if (u < 0x20) return false;
      if (u != u'\\') continue;
      if (at_end()) return false;
      const char16_t e = s_[i_++];
      switch (e) {
        case u'"': case u'/': case u'\\': case u'b': case u'f': case u'n': case u'r': case u't':
          break;
        case u'u':
          for (int k = 0; k < 4; ++k) {
            if (at_end() || !is_hex(s_[i_])) return false;
            ++i_;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  bool number() {
    if (!at_end() && peek() == u'-') ++i_;
    if (at_end()) return false;
    if (peek() == u'0') {
      ++i_;
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++i_;
    } else {
      return false;
    }
    if (!at_end() && peek() == u'.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == u'e' || peek() == u'E')) {
      ++i_;
      if (!at_end() && (peek() == u'+' || peek() == u'-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::u16string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool scalar() {
    switch (peek()) {
      case u'"': return string();
      case u't': return literal(u"true");
      case u'f': return literal(u"false");
      case u'n': return literal(u"null");
      default: return number();
    }
  }

 private:
  bool digits() {
    const std::size_t start = i_;
    while (!at_end() && is_digit(peek())) ++i_;
    return i_ > start;
  }

  std::u16string_view s_;
  std::size_t i_ = 0;
};

struct Frame {
  std::uint32_t members = 0;
  bool array = false;
};

// What the scanner expects next.
enum class Want { Value, Key, FirstMemberOrClose, CommaOrClose };

}  // namespace

bool is_json_document(std::u16string_view s) {
  const std::size_t n = s.size();
  if (n < 1 || n > kMaxUnits) return false;
  if (!((s[0] == u'[' && s[n - 1] == u']') || (s[0] == u'{' && s[n - 1] == u'}'))) {
    return false;
  }

  Scanner in(s);
  std::vector<Frame> open;
  Want want = Want::Value;
  while (true) {
    in.skip_blanks();
    switch (want) {
      case Want::Value: {
        if (in.at_end()) return false;
        const char16_t c = in.peek();
        if (c == u'[' || c == u'{') {
          in.advance();
          open.push_back({0, c == u'['});
          want = Want::FirstMemberOrClose;
          break;
        }
        // The root is a container, and a root array holds only containers.
        if (open.empty() || (open.size() == 1 && open.back().array)) return false;
        if (!in.scalar()) return false;
        want = Want::CommaOrClose;
        break;
      }
      case Want::FirstMemberOrClose: {
        if (in.at_end()) return false;
        const bool array = open.back().array;
        if (in.peek() == (array ? u']' : u'}')) {
          if (open.size() == 1) return false;  // an empty root says nothing
          in.advance();
          open.pop_back();
          want = Want::CommaOrClose;
          break;
        }
        want = array ? Want::Value : Want::Key;
        break;
      }
      case Want::Key: {
        if (in.at_end() || in.peek() != u'"' || !in.string()) return false;
        in.skip_blanks();
        if (in.at_end() || in.peek() != u':') return false;
        in.advance();
        want = Want::Value;
        break;
      }
      case Want::CommaOrClose: {
        if (open.empty()) return in.at_end();
        if (in.at_end()) return false;
        Frame& top = open.back();
        ++top.members;
        if (in.peek() == u',') {
          in.advance();
          want = top.array ? Want::Value : Want::Key;
        } else if (in.peek() == (top.array ? u']' : u'}')) {
          in.advance();
          open.pop_back();
          // The closed container is a value of its parent; with no parent
          // only blanks may follow, which the next round checks.
        } else {
          return false;
        }
        break;
      }
    }
  }
}

}  // namespace tandrill::classify::json
