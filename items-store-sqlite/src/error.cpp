/*
 * Builds, compares and prints the one error type the store hands back through StoreResult. Each
 * factory fixes the kind and fills only the extra field that kind uses: a status, an I/O code or a
 * schema version. display adds a prefix by kind to the bare message, and the stream operator wraps
 * that text in the kind's name.
 */
#include "tandrill/store/error.hpp"

#include <cerrno>

namespace tandrill::store {

StoreError StoreError::invalid(std::uint16_t status, std::string message) {
  StoreError e(Kind::Invalid, std::move(message));
  e.status_ = status;
  return e;
}

StoreError StoreError::storage(std::string message) {
  return StoreError(Kind::Storage, std::move(message));
}

StoreError StoreError::io(std::error_code code) {
  StoreError e(Kind::Io, code.message());
  e.io_code_ = code;
  return e;
}

StoreError StoreError::io(std::error_code code, std::string message) {
  StoreError e(Kind::Io, std::move(message));
  e.io_code_ = code;
  return e;
}

// Reported as an I/O error with EINVAL in the generic category, so callers see Kind::Io and can't
// tell it from another EINVAL except by the message.
StoreError StoreError::invalid_data(std::string message) {
  return io(std::error_code(EINVAL, std::generic_category()), std::move(message));
}

StoreError StoreError::json(std::string message) { return StoreError(Kind::Json, std::move(message)); }

StoreError StoreError::corrupt(std::string message) {
  return StoreError(Kind::Corrupt, std::move(message));
}

StoreError StoreError::clock_failure(std::string message) {
  return StoreError(Kind::ClockFailure, std::move(message));
}

// The text is fixed, so the version found is available only from the version_ field.
StoreError StoreError::newer_schema(std::int64_t version) {
  StoreError e(Kind::NewerSchema, std::string(kNewerSchemaText));
  e.version_ = version;
  return e;
}

// Only Invalid errors carry a status; the check on kind keeps the field's value from leaking out
// for other kinds.
std::optional<std::uint16_t> StoreError::status() const {
  if (kind_ == Kind::Invalid) return status_;
  return std::nullopt;
}

std::string StoreError::display() const {
  switch (kind_) {
    // These two messages are shown as they are, while the other kinds get a prefix: a Json error
    // with message "x" reads "json error: x".
    case Kind::Invalid:
    case Kind::NewerSchema:
      return message_;
    case Kind::Storage:
      return "storage error: " + message_;
    case Kind::Io:
      return "io error: " + message_;
    case Kind::Json:
      return "json error: " + message_;
    case Kind::Corrupt:
      return "corrupt store: " + message_;
    case Kind::ClockFailure:
      return "rev clock: " + message_;
  }
  return message_;
}

// The extra fields count too, so two Invalid errors with the same message but statuses 400 and 409
// are unequal.
bool operator==(const StoreError& a, const StoreError& b) {
  return a.kind_ == b.kind_ && a.message_ == b.message_ && a.status_ == b.status_ &&
         a.version_ == b.version_ && a.io_code_ == b.io_code_;
}

std::string_view kind_name(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::Invalid: return "Invalid";
    case StoreError::Kind::Storage: return "Storage";
    case StoreError::Kind::Io: return "Io";
    case StoreError::Kind::Json: return "Json";
    case StoreError::Kind::Corrupt: return "Corrupt";
    case StoreError::Kind::ClockFailure: return "ClockFailure";
    case StoreError::Kind::NewerSchema: return "NewerSchema";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const StoreError& e) {
  return out << kind_name(e.kind()) << "(" << e.display() << ")";
}

}  // namespace tandrill::store
