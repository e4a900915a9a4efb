// The strict parser, positioned documents and nodes.
//
// One pass over the bytes with an explicit stack of open containers, so the
// depth of the text never becomes depth of the C++ stack. The messages and the
// positions follow serde_json's conventions, which the front end and the
// stored texts were built against: a syntax error is reported at the offending
// byte, an end-of-text error after the last byte.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tandrill/base/json.hpp"
#include "tandrill/base/text.hpp"

namespace tandrill::base::json {

struct Node::Pos {
  Position first;  // the value's first byte
  Position last;   // the value's last byte
  Position key;    // object members: the closing quote of the member's key
  std::vector<Pos> children;  // elements, or members in member order
};

namespace {

using Members = Value::object_t::Container;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Objects larger than this get a hash index for the repeated-key check, so a
// hostile object of many members stays linear.
constexpr std::size_t kIndexFrom = 16;

// The position after `consumed` bytes: the line, and how many bytes of that
// line were consumed (so the column of the last consumed byte, 1-based).
Position position_after(std::string_view text, std::size_t consumed) {
  Position p;
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a literal whose conversion was out of range: true when it is too large
// (it overflows), false when it is too small (it becomes zero). The decimal
// exponent of its first non-zero digit decides.
bool overflows(std::string_view lit) {
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long lead = 0;  // exponent of the first non-zero digit
  bool found = false;
  long long int_digits = 0;
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (!found && lit[i] != '0') {
      found = true;
      lead = 0;
    }
    if (found) ++int_digits;
  }
  if (found) lead = int_digits - 1;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
      if (!found) {
        if (lit[i] == '0') {
          ++zeros;
        } else {
          found = true;
          lead = -(zeros + 1);
        }
      }
    }
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

class Parser {
 public:
  Parser(std::string_view text, bool track) : s_(text), n_(text.size()), track_(track) {}

  bool run() {
    stack_.reserve(kMaxDepth);
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing a value");
    if (!begin_value()) return false;
    while (!stack_.empty()) {
      if (!step()) return false;
    }
    skip_ws();
    if (!eof()) return fail_at("trailing characters", i_);
    return true;
  }

  Value& value() { return root_; }
  Node::Pos& pos() { return root_pos_; }
  Error& error() { return error_; }

 private:
  enum class State { AfterValue, ArrayFirst, ObjectFirst };

  struct Frame {
    Value value;
    Node::Pos pos;
    bool object = false;
    bool later_wins = false;  // repeated keys replace the earlier value
    std::string key;          // the member whose value is being read
    Position key_pos;
    std::size_t replace = kNone;  // index of the earlier member of that key
    std::unordered_map<std::string, std::size_t> index;
  };

  bool eof() const { return i_ >= n_; }
  char peek() const { return s_[i_]; }

  // A syntax error at byte `at`.
  bool fail_at(std::string_view message, std::size_t at) {
    Position p = position_after(s_, at);
    ++p.column;  // a line break in a string is reported at the end of its own line
    error_ = Error{std::string(message), p};
    return false;
  }
  // The text ended early: reported after its last byte.
  bool fail_eof(std::string_view message) {
    error_ = Error{std::string(message), position_after(s_, n_)};
    return false;
  }

  // Positions of values, from the line kept up to date while skipping white
  // space (a line break can occur nowhere else in well-formed text).
  Position here_after(std::size_t consumed) const { return {line_, consumed - line_start_}; }

  void skip_ws() {
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  // One move of the state machine over the open containers.
  bool step() {
    switch (state_) {
      case State::ArrayFirst:
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing a list");
        if (peek() == ']') return close();
        return begin_value();
      case State::ObjectFirst:
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing an object");
        if (peek() == '}') return close();
        if (peek() != '"') return fail_at("key must be a string", i_);
        return member();
      case State::AfterValue:
        break;
    }
    Frame& top = stack_.back();
    skip_ws();
    if (!top.object) {
      if (eof()) return fail_eof("EOF while parsing a list");
      if (peek() == ']') return close();
      if (peek() != ',') return fail_at("expected `,` or `]`", i_);
      ++i_;
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing a value");
      if (peek() == ']') return fail_at("trailing comma", i_);
      return begin_value();
    }
    if (eof()) return fail_eof("EOF while parsing an object");
    if (peek() == '}') return close();
    if (peek() != ',') return fail_at("expected `,` or `}`", i_);
    ++i_;
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing a value");
    if (peek() == '}') return fail_at("trailing comma", i_);
    if (peek() != '"') return fail_at("key must be a string", i_);
    return member();
  }

  // At the opening quote of a key: the key, the colon, and the start of the value.
  bool member() {
    Frame& top = stack_.back();
    ++i_;
    top.key.clear();
    if (!string(top.key)) return false;
    top.key_pos = here_after(i_);
    top.replace = kNone;
    const std::size_t existing = find_key(top);
    if (existing != kNone) {
      if (!top.later_wins) return fail_at(duplicate_field(top.key), i_ - 1);
      top.replace = existing;
    }
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing an object");
    if (peek() != ':') return fail_at("expected `:`", i_);
    ++i_;
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing a value");
    return begin_value();
  }

  static std::size_t find_key(const Frame& f) {
    const auto& members = f.value.get_ref<const Value::object_t&>();
    if (!f.index.empty()) {
      const auto it = f.index.find(f.key);
      return it == f.index.end() ? kNone : it->second;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members.begin()[i].first == f.key) return i;
    }
    return kNone;
  }

  // At the first byte of a value (not white space, not the end).
  bool begin_value() {
    const std::size_t start = i_;
    const char c = peek();
    if (c == '[' || c == '{') {
      if (stack_.size() + 1 >= kMaxDepth) return fail_at("recursion limit exceeded", i_);
      const bool under_asset_keys =
          c == '{' && !stack_.empty() && stack_.back().object && stack_.back().key == "assetKeys";
      Frame& f = stack_.emplace_back();
      f.object = c == '{';
      f.value = f.object ? Value::object() : Value::array();
      f.later_wins = under_asset_keys;
      if (track_) f.pos.first = here_after(start + 1);
      ++i_;
      state_ = f.object ? State::ObjectFirst : State::ArrayFirst;
      return true;
    }
    Value v;
    if (c == '"') {
      ++i_;
      std::string s;
      if (!string(s)) return false;
      v = std::move(s);
    } else if (c == '-' || is_digit(c)) {
      if (!number(v)) return false;
    } else if (c == 't') {
      if (!ident("true")) return false;
      v = true;
    } else if (c == 'f') {
      if (!ident("false")) return false;
      v = false;
    } else if (c == 'n') {
      if (!ident("null")) return false;
    } else {
      return fail_at("expected value", i_);
    }
    Node::Pos p;
    if (track_) {
      p.first = here_after(start + 1);
      p.last = here_after(i_);
    }
    complete(std::move(v), std::move(p));
    return true;
  }

  // At the closing bracket or brace of the innermost container.
  bool close() {
    Frame& top = stack_.back();
    if (track_) top.pos.last = here_after(i_ + 1);
    ++i_;
    Value v = std::move(top.value);
    Node::Pos p = std::move(top.pos);
    stack_.pop_back();
    complete(std::move(v), std::move(p));
    return true;
  }

  void complete(Value&& v, Node::Pos&& p) {
    state_ = State::AfterValue;
    if (stack_.empty()) {
      root_ = std::move(v);
      root_pos_ = std::move(p);
      return;
    }
    Frame& top = stack_.back();
    if (!top.object) {
      top.value.get_ref<Value::array_t&>().push_back(std::move(v));
      if (track_) top.pos.children.push_back(std::move(p));
      return;
    }
    auto& members = top.value.get_ref<Value::object_t&>();
    if (track_) p.key = top.key_pos;
    if (top.replace != kNone) {
      members.begin()[top.replace].second = std::move(v);
      if (track_) top.pos.children[top.replace] = std::move(p);
      return;
    }
    // Straight into the vector: the repeated-key check is done already, and
    // ordered_map's own insertion would search the members again.
    static_cast<Members&>(members).emplace_back(top.key, std::move(v));
    if (track_) top.pos.children.push_back(std::move(p));
    if (!top.index.empty()) {
      top.index.emplace(top.key, members.size() - 1);
    } else if (members.size() >= kIndexFrom) {
      for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members.begin()[i].first, i);
    }
  }

  bool ident(std::string_view word) {
    for (const char w : word) {
      if (eof()) return fail_eof("EOF while parsing a value");
      if (peek() != w) return fail_at("expected ident", i_);
      ++i_;
    }
    return true;
  }

  // After the opening quote; consumes the closing quote.
  bool string(std::string& out) {
    for (;;) {
      const std::size_t run = i_;
      while (i_ < n_) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (eof()) return fail_eof("EOF while parsing a string");
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (b < 0x20) {
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
      } else {
        std::size_t next = i_;
        if (!text::decode_utf8(s_, next)) return fail_at("invalid unicode code point", i_);
        out.append(s_.substr(i_, next - i_));
        i_ = next;
      }
    }
  }

  // After the reverse solidus.
  bool escape(std::string& out) {
    if (eof()) return fail_eof("EOF while parsing a string");
    const char e = s_[i_++];
    switch (e) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail_at("invalid escape", i_ - 1);
    }
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A pair only when a low-surrogate escape follows at once; otherwise
      // the high surrogate alone is replaced and what follows is read anew.
      if (i_ + 6 <= n_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
        char32_t low = 0;
        bool hex = true;
        for (std::size_t k = 2; k < 6; ++k) {
          const int h = hex_value(s_[i_ + k]);
          if (h < 0) {
            hex = false;
            break;
          }
          low = low * 16 + static_cast<char32_t>(h);
        }
        if (hex && low >= 0xDC00 && low <= 0xDFFF) {
          i_ += 6;
          text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
      }
      text::append_utf8(out, text::kReplacement);
      return true;
    }
    // append_utf8 turns a lone low surrogate into U+FFFD.
    text::append_utf8(out, unit);
    return true;
  }

  bool hex4(char32_t& unit) {
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail_eof("EOF while parsing a string");
      const int h = hex_value(peek());
      if (h < 0) return fail_at("invalid escape", i_);
      unit = unit * 16 + static_cast<char32_t>(h);
      ++i_;
    }
    return true;
  }

  bool digits() {
    while (i_ < n_ && is_digit(peek())) ++i_;
    return true;
  }

  // After a sign, a fraction point or an exponent mark: at least one digit.
  bool require_digit() {
    if (eof()) return fail_eof("EOF while parsing a value");
    if (!is_digit(peek())) return fail_at("invalid number", i_);
    return digits();
  }

  bool number(Value& v) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (eof()) return fail_eof("invalid number");
    if (peek() == '0') {
      ++i_;
      if (i_ < n_ && is_digit(peek())) return fail_at("invalid number", i_);
    } else if (is_digit(peek())) {
      digits();
    } else {
      return fail_at("invalid number", i_);
    }
    bool integral = true;
    if (i_ < n_ && peek() == '.') {
      integral = false;
      ++i_;
      if (!require_digit()) return false;
    }
    if (i_ < n_ && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (i_ < n_ && (peek() == '+' || peek() == '-')) ++i_;
      if (!require_digit()) return false;
    }
    const std::string_view lit = s_.substr(start, i_ - start);
    if (integral) {
      const std::string_view mag_text = negative ? lit.substr(1) : lit;
      std::uint64_t mag = 0;
      const auto r = std::from_chars(mag_text.data(), mag_text.data() + mag_text.size(), mag);
      if (r.ec == std::errc{}) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          v = mag;
          return true;
        }
        // "-0" stays a float so that its sign survives a round trip.
        if (mag != 0 && mag <= kMinMagnitude) {
          v = mag == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(mag);
          return true;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(lit)) return fail_at("number out of range", i_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != lit.data() + lit.size()) {
      return fail_at("invalid number", i_ - 1);  // not reached: the grammar was checked above
    }
    v = d;
    return true;
  }

  std::string_view s_;
  std::size_t n_;
  bool track_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  State state_ = State::AfterValue;
  std::vector<Frame> stack_;
  Value root_;
  Node::Pos root_pos_;
  Error error_;
};

}  // namespace

std::string Error::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

std::expected<Value, Error> parse(std::string_view text) {
  Parser p(text, false);
  if (!p.run()) return std::unexpected(std::move(p.error()));
  return std::move(p.value());
}

// ---------------------------------------------------------------------------
// Document

struct Document::Impl {
  Value value;
  Node::Pos pos;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, Error> Document::parse(std::string_view text) {
  Parser p(text, true);
  if (!p.run()) return std::unexpected(std::move(p.error()));
  Document doc;
  doc.impl_->value = std::move(p.value());
  doc.impl_->pos = std::move(p.pos());
  return doc;
}

Node Document::root() const { return Node(impl_->value, &impl_->pos); }
const Value& Document::value() const { return impl_->value; }
Value Document::take() { return std::move(impl_->value); }

// ---------------------------------------------------------------------------
// Node

namespace {
const Value::object_t& members_of(const Value& v) { return v.get_ref<const Value::object_t&>(); }
}  // namespace

std::size_t Node::size() const {
  if (value_->is_array() || value_->is_object()) return value_->size();
  return 0;
}

Node Node::element(std::size_t i) const {
  const Value& v = value_->get_ref<const Value::array_t&>()[i];
  return Node(v, pos_ ? &pos_->children[i] : nullptr);
}

const std::string& Node::key(std::size_t i) const { return members_of(*value_).begin()[i].first; }

Node Node::member(std::size_t i) const {
  return Node(members_of(*value_).begin()[i].second, pos_ ? &pos_->children[i] : nullptr);
}

std::optional<Node> Node::find(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  const auto& members = members_of(*value_);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members.begin()[i].first == key) return member(i);
  }
  return std::nullopt;
}

Error Node::error(std::string message) const {
  if (!pos_) return Error{std::move(message), std::nullopt};
  const bool container = value_->is_array() || value_->is_object();
  return Error{std::move(message), container ? pos_->first : pos_->last};
}

Error Node::error_at_start(std::string message) const {
  if (!pos_) return Error{std::move(message), std::nullopt};
  return Error{std::move(message), pos_->first};
}

Error Node::error_at_end(std::string message) const {
  if (!pos_) return Error{std::move(message), std::nullopt};
  return Error{std::move(message), pos_->last};
}

Error Node::key_error(std::size_t i, std::string message) const {
  if (!pos_) return Error{std::move(message), std::nullopt};
  return Error{std::move(message), pos_->children[i].key};
}

}  // namespace tandrill::base::json
