#pragma once

// Reads a row's columns in order, each with its own storage type: the C API
// would convert silently, so a NULL or a number where text is required, or
// anything but an integer in a time column, is remembered as the first error.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

inline std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

class ColumnReader {
 public:
  explicit ColumnReader(const sql::Statement& stmt) : stmt_(stmt) {}

  std::string text() {
    int i = next_++;
    if (!expect(i, SQLITE_TEXT, false)) return {};
    return stmt_.column_text(i);
  }
  std::optional<std::string> optional_text() {
    int i = next_++;
    if (!expect(i, SQLITE_TEXT, true)) return std::nullopt;
    return stmt_.column_optional_text(i);
  }
  std::int64_t integer() {
    int i = next_++;
    if (!expect(i, SQLITE_INTEGER, false)) return 0;
    return stmt_.column_int64(i);
  }
  std::optional<std::int64_t> optional_integer() {
    int i = next_++;
    if (!expect(i, SQLITE_INTEGER, true)) return std::nullopt;
    return stmt_.column_optional_int64(i);
  }
  std::optional<StoreError>& error() { return error_; }

 private:
  bool expect(int i, int wanted, bool null_ok) {
    if (error_) return false;
    int found = sqlite3_column_type(stmt_.raw(), i);
    if (found == wanted || (null_ok && found == SQLITE_NULL)) return true;
    const char* name = sqlite3_column_name(stmt_.raw(), i);
    error_ = StoreError::storage("invalid column type " + std::string(type_name(found)) +
                                 " at index " + std::to_string(i) + " (" +
                                 std::string(name != nullptr ? name : "") + "), expected " +
                                 std::string(type_name(wanted)));
    return false;
  }

  const sql::Statement& stmt_;
  int next_ = 0;
  std::optional<StoreError> error_;
};

}  // namespace tandrill::store
