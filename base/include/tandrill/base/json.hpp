#pragma once

// The strict JSON codec.
//
// Values are nlohmann::ordered_json (member order kept), but text is only ever
// parsed by our own parser: it refuses a key given twice (except inside the
// object under a member named `assetKeys`, where the later value wins), refuses
// nesting 128 levels deep or more, turns lone UTF-16 surrogate escapes into
// U+FFFD, refuses raw invalid UTF-8, and reports "line L column C" (1-based,
// the column counted in bytes of the line).
//
// The record readers below work on a `Node`: a view onto a parsed value (a
// command argument) or onto text parsed with positions (a stored column). Both
// give the same messages, except that text errors end with " at line L column C"
// and an over-long array form is "trailing characters" in text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrill::base::json {

using Value = nlohmann::ordered_json;

inline constexpr std::size_t kMaxDepth = 128;  // 127 nested levels read

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when there is a position.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// ---------------------------------------------------------------------------
// Text to value and back.

// One value, then only JSON white space (space, tab, LF, CR).
std::expected<Value, Error> parse(std::string_view text);

// Compact: no white space, only the escapes JSON requires (quotation mark,
// reverse solidus, controls below U+0020: \b \f \n \r \t, others \u00XX), raw
// UTF-8 (an invalid sequence comes out as U+FFFD), integers in decimal, floats
// in shortest round-trip form. Never fails.
std::string write(const Value& value);
void write_to(std::string& out, const Value& value);
// A quoted, escaped JSON string.
void write_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// The {found} wording of reader messages: `null`, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& value);

// ---------------------------------------------------------------------------
// Positioned documents and nodes.

class Document;

class Node {
 public:
  // A node over a parsed value, without positions.
  explicit Node(const Value& value) : value_(&value) {}

  const Value& value() const { return *value_; }
  bool from_text() const { return pos_ != nullptr; }

  bool is_null() const { return value_->is_null(); }
  bool is_array() const { return value_->is_array(); }
  bool is_object() const { return value_->is_object(); }
  // Elements of an array, members of an object, 0 otherwise.
  std::size_t size() const;
  Node element(std::size_t i) const;                   // array only
  const std::string& key(std::size_t i) const;        // object only, member order
  Node member(std::size_t i) const;                    // object only, member order
  std::optional<Node> find(std::string_view key) const;  // object only

  // An error located at this value (text only; a value-node error has none).
  Error error(std::string message) const;
  // An error located at the value's last byte (the closing bracket or brace,
  // the closing quote): where "missing field" and a short array are reported.
  Error error_at_end(std::string message) const;
  // An error located at the value's first byte, whatever its type: where the
  // first extra element of an over-long array form is reported.
  Error error_at_start(std::string message) const;
  // An error located at the key of member i (its closing quote; object only):
  // where "unknown field" is reported.
  Error key_error(std::size_t i, std::string message) const;

  struct Pos;  // implementation detail of positioned documents

 private:
  friend class Document;
  Node(const Value& value, const Pos* pos) : value_(&value), pos_(pos) {}
  const Value* value_;
  const Pos* pos_ = nullptr;
};

// Text parsed with the position of every value kept beside the value.
class Document {
 public:
  static std::expected<Document, Error> parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const;
  const Value& value() const;
  // Gives up the value (the document's nodes must not be used afterwards).
  Value take();

 private:
  Document();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Reader messages (fixed templates).

std::string missing_field(std::string_view name);             // missing field `name`
std::string duplicate_field(std::string_view name);           // duplicate field `name`
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (serde's wording); used by the two above.
// With no names the two above say "there are no fields" / "there are no variants".
std::string one_of(std::span<const std::string_view> names);
// The short-array expectation: "{expecting} with {n} elements" ("1 element").
std::string elements_expectation(std::string_view expecting, std::size_t n);

template <class T>
using Result = std::expected<T, Error>;

// ---------------------------------------------------------------------------
// Primitive readers.

Result<std::string> read_string(const Node& n);     // expected "a string"
Result<bool> read_bool(const Node& n);              // expected "a boolean"
Result<std::uint64_t> read_u64(const Node& n);      // expected "u64"
Result<std::int64_t> read_i64(const Node& n);       // expected "i64"
Result<std::uint32_t> read_u32(const Node& n);
Result<std::uint16_t> read_u16(const Node& n);
Result<std::uint8_t> read_u8(const Node& n);
Result<double> read_f64(const Node& n);             // integers accepted; expected "f64"
// Any value, kept as it is (member order included).
Result<Value> read_any(const Node& n);

// A unit enumeration word: a string holding one of `words`, or an object
// with exactly one member named by one of them whose value is null. Gives the
// word's index. Other strings: unknown variant; an object with another number
// of members: invalid value "map with a single key"; other types: invalid
// type "string or map"; a non-null member value: invalid type "unit".
Result<std::size_t> read_unit_variant(const Node& n, std::span<const std::string_view> words);

// A JSON array read element by element (expected "a sequence").
template <class T, class F>
Result<std::vector<T>> read_seq(const Node& n, F&& read_element) {
  if (!n.is_array()) return std::unexpected(n.error(invalid_type(n.value(), "a sequence")));
  std::vector<T> out;
  out.reserve(n.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = read_element(n.element(i));
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Null gives none; anything else goes to `read`.
template <class F>
auto read_optional(const Node& n, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F, const Node&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Node&>::value_type;
  if (n.is_null()) return std::optional<T>{};
  auto v = read(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// ---------------------------------------------------------------------------
// Records: a field table read from the object form and, where allowed, from
// the array form (members by position in table order).

enum class Presence {
  Required,  // a missing key refuses the record ("missing field")
  Optional,  // a missing key or null gives no value (the reader is not called)
  Default,   // a missing key takes the default; null goes to the reader
};

template <class T>
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  // Stores the member's value into the record.
  std::function<Result<void>(const Node&, T&)> read;
  // For Presence::Default: sets the default when the key is missing. Left
  // empty, the record keeps the value it was given in `initial`.
  std::function<void(T&)> set_default = {};
};

// A field that stores what `read` gives (a Result<V>) into `member`. For an
// Optional field the member is typically a std::optional<V>.
template <class T, class M, class F>
Field<T> field(std::string_view name, M T::*member, F read,
               Presence presence = Presence::Required);

template <class T>
struct Record {
  std::string_view expecting;  // "struct ItemFile": the invalid-type expectation
  std::vector<Field<T>> fields;
  bool allow_array = true;     // accept [m1, m2, ...] in table order
  bool deny_unknown = false;   // refuse members of other names ("unknown field")

  // Object form: members in the order given; a member of a known name read
  // by its field; repeated names "duplicate field"; after the object, the
  // first missing Required field in table order is "missing field".
  // Array form: element i is field i. Too short: "invalid length i, expected
  // {expecting} with {n} elements", i the index of the first missing element
  // whose field is not Default. Too long: "invalid length {len}, expected
  // fewer elements in array" from a value, "trailing characters" at the first
  // extra element from text. Any other JSON type: invalid type {expecting}.
  Result<T> read(const Node& n, T initial = T{}) const;
};

// Reads stored text as one record or value: parses with positions, then
// applies `read` to the root.
template <class F>
auto read_text(std::string_view text, F&& read)
    -> std::invoke_result_t<F, const Node&> {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read(doc->root());
}

// ---------------------------------------------------------------------------
// Command arguments: the invocation of one command and the shell's
// plain-string argument errors.

struct Invocation {
  std::string command;
  Value args = Value::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
};

// "invalid args `{key}` for command `{cmd}`: {cause}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

namespace detail {
std::string missing_key(std::string_view command, std::string_view key);    // the cause texts
std::string bytes_payload(std::string_view command, std::string_view key);
// The member `key` of an argument object; null when absent or not an object.
const Value* find_arg(const Value& args, std::string_view key);
}  // namespace detail

// The value under `key`, or the argument error: a missing key, or an argument
// object that is not an object, has the cause "command {cmd} missing required
// key {key}"; a bytes payload "command {cmd} expected a value for key {key}
// but the IPC call used a bytes payload"; a value that does not read, the
// reader's message.
template <class F>
auto required_arg(const Invocation& inv, std::string_view key, F&& read)
    -> std::expected<typename std::invoke_result_t<F, const Node&>::value_type, std::string>;

// Absent and null both mean none (an argument object that is not an object
// has no keys, so gives none too); a bytes payload and a value that does not
// read fail as in required_arg.
template <class F>
auto optional_arg(const Invocation& inv, std::string_view key, F&& read)
    -> std::expected<std::optional<typename std::invoke_result_t<F, const Node&>::value_type>,
                     std::string>;

}  // namespace tandrill::base::json

#include "tandrill/base/json_impl.hpp"
