#pragma once

// The error of every store operation, and the result type built on it.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace tandrill::store {

class StoreError {
 public:
  // In display order; callers switch on it.
  enum class Kind : std::uint8_t { Invalid, Storage, Io, Json, Corrupt, ClockFailure, NewerSchema };

  // A fixed message and an HTTP-like status (400, 403, 404, 409, 410, 413).
  static StoreError invalid(std::uint16_t status, std::string message);
  // SQLite's own message text.
  static StoreError storage(std::string message);
  // An operating-system error; the message is the system's text for it.
  static StoreError io(std::error_code code);
  // An I/O error with a message of our own; `code` names its kind.
  static StoreError io(std::error_code code, std::string message);
  // An I/O error of the kind "invalid data" (EINVAL) with a message of our own.
  static StoreError invalid_data(std::string message);
  static StoreError json(std::string message);
  static StoreError corrupt(std::string message);
  static StoreError clock_failure(std::string message);
  static StoreError newer_schema(std::int64_t version);

  Kind kind() const { return kind_; }
  // The Invalid status; none for every other kind.
  std::optional<std::uint16_t> status() const;
  // The carried text (for NewerSchema, the display sentence).
  const std::string& message() const { return message_; }
  // The Io kind; empty for every other kind.
  std::error_code io_code() const { return io_code_; }
  // The version found in the file, for NewerSchema.
  std::int64_t version() const { return version_; }
  std::string display() const;

  friend bool operator==(const StoreError& a, const StoreError& b);

 private:
  StoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::uint16_t status_ = 0;
  std::int64_t version_ = 0;
  std::error_code io_code_;
};

std::string_view kind_name(StoreError::Kind kind);
std::ostream& operator<<(std::ostream& out, const StoreError& e);

template <class T>
using StoreResult = std::expected<T, StoreError>;

inline constexpr std::string_view kNewerSchemaText =
    "This history was saved by a newer version of Tandrill. Update Tandrill to open it.";

}  // namespace tandrill::store
