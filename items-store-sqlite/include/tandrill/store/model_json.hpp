#pragma once

// Small shared pieces of the store's JSON records: a compact object writer
// and the field helpers the record readers are built from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/json.hpp"

namespace tandrill::model {

namespace json = base::json;

// Asset keys by asset id; std::string orders by unsigned bytes, which is the
// order the writers need.
using AssetKeys = std::map<std::string, std::string>;

// Writes one compact object member by member, in call order.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the key and gives the buffer for its value.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view value) { json::write_string(key(name), value); }
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
      string(name, *value);
    } else {
      null(name);
    }
  }
  void integer(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  void unsigned_integer(std::string_view name, std::uint64_t value) {
    key(name) += std::to_string(value);
  }
  void optional_integer(std::string_view name, std::optional<std::int64_t> value) {
    if (value) {
      integer(name, *value);
    } else {
      null(name);
    }
  }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }
  void value(std::string_view name, const json::Value& value) { json::write_to(key(name), value); }
  void strings(std::string_view name, const std::vector<std::string>& values);
  void asset_keys(std::string_view name, const AssetKeys& keys);
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes `items` as an array, each through `write(out, item)`.
template <class Range, class F>
void write_array(std::string& out, const Range& items, F&& write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

// A field whose value may be null (none) and whose key may be missing (none);
// unlike Presence::Optional it may also be left off the end of an array form.
template <class T, class M, class F>
json::Field<T> nullable_field(std::string_view name, M T::*member, F read) {
  return json::field(
      name, member, [read](const json::Node& n) { return json::read_optional(n, read); },
      json::Presence::Default);
}

// A field that takes its initial value when missing and refuses null unless
// `read` takes it.
template <class T, class M, class F>
json::Field<T> default_field(std::string_view name, M T::*member, F read) {
  return json::field(name, member, read, json::Presence::Default);
}

json::Result<std::vector<std::string>> read_strings(const json::Node& n);
// An object whose member values are all strings (expected "a map").
json::Result<AssetKeys> read_asset_keys(const json::Node& n);

// The text of the `asset_keys` column: the object with its keys in byte order.
std::string asset_keys_to_json(const AssetKeys& keys);
json::Result<AssetKeys> asset_keys_from_json(std::string_view text);

}  // namespace tandrill::model
