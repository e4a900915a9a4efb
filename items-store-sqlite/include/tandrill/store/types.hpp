#pragma once

// The services the store calls back (its clock and its classifier) and the
// content type of a copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::store {

class ItemType {
 public:
  enum Value : std::uint8_t { Text, Code, Image, Link, Files, RichContent };

  constexpr ItemType(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT

  // Exactly one of the six words, case-sensitive and untrimmed.
  static constexpr std::optional<ItemType> parse(std::string_view word) {
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
      if (kWords[i] == word) return ItemType(static_cast<Value>(i));
    }
    return std::nullopt;
  }
  constexpr std::string_view word() const { return kWords[value_]; }

  static constexpr std::string_view kWords[] = {"text",  "code",  "image",
                                                "link",  "files", "rich_content"};

 private:
  Value value_;
};

// Source of every timestamp and revision time the store writes. Shared
// between owners and callable from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Signed milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t now_ms() const = 0;
};

struct ClassifyInput {
  std::optional<std::string_view> text;
  std::optional<std::string_view> image;
  std::size_t file_count = 0;
};

struct Classification {
  ItemType item_type;
  std::optional<std::string> detail;
};

// Decides the type of a new copy that arrives without one.
class Classifier {
 public:
  virtual ~Classifier() = default;
  virtual std::optional<Classification> classify(const ClassifyInput& input) const = 0;
};

}  // namespace tandrill::store
