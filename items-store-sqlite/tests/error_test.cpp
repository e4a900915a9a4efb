// The store error's display texts and the accessors callers map from.

#include <gtest/gtest.h>

#include "tandrill/store/error.hpp"

namespace tandrill::store {
namespace {

// Each row builds an error through one factory, then compares kind, display text and status. Only
// the two invalid() rows carry a status. Kind Invalid and NewerSchema show their text bare, while
// the other kinds put a fixed prefix before the message. invalid_data() reports Kind::Io, so it
// shares the "io error: " prefix with io().
TEST(StoreError, DisplayTable) {
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    std::string display;
    std::optional<std::uint16_t> status;
  };
  const Case cases[] = {
      {StoreError::invalid(404, "Copy not found"), StoreError::Kind::Invalid, "Copy not found", 404},
      {StoreError::invalid(413, "Text exceeds the UTF-8 byte limit"), StoreError::Kind::Invalid,
       "Text exceeds the UTF-8 byte limit", 413},
      {StoreError::storage("database is locked"), StoreError::Kind::Storage, "storage error: database is locked",
       std::nullopt},
      {StoreError::io(std::make_error_code(std::errc::permission_denied)), StoreError::Kind::Io,
       "io error: Permission denied", std::nullopt},
      {StoreError::invalid_data("The device ID file is not valid UTF-8"), StoreError::Kind::Io,
       "io error: The device ID file is not valid UTF-8", std::nullopt},
      {StoreError::json("expected value at line 1 column 1"), StoreError::Kind::Json,
       "json error: expected value at line 1 column 1", std::nullopt},
      {StoreError::corrupt("unreadable stored rev \"x\""), StoreError::Kind::Corrupt,
       "corrupt store: unreadable stored rev \"x\"", std::nullopt},
      {StoreError::clock_failure("more than 999999 revs in one millisecond"), StoreError::Kind::ClockFailure,
       "rev clock: more than 999999 revs in one millisecond", std::nullopt},
      {StoreError::newer_schema(19), StoreError::Kind::NewerSchema,
       "This history was saved by a newer version of Tandrill. Update Tandrill to open it.", std::nullopt},
  };
  for (const auto& c : cases) {
    // The display text is streamed to name the failing row, since the cases have no name field.
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.status(), c.status) << c.display;
  }
}

// Each unequal pair differs in one field alone: version, status, kind, then I/O code.
TEST(StoreError, EqualityLooksAtEveryField) {
  EXPECT_EQ(StoreError::newer_schema(19), StoreError::newer_schema(19));
  EXPECT_NE(StoreError::newer_schema(19), StoreError::newer_schema(20));
  EXPECT_NE(StoreError::invalid(400, "x"), StoreError::invalid(404, "x"));
  // Both messages are "x", so only the kind can tell them apart.
  EXPECT_NE(StoreError::corrupt("x"), StoreError::clock_failure("x"));
  EXPECT_NE(StoreError::io(std::make_error_code(std::errc::file_exists), "m"),
            StoreError::io(std::make_error_code(std::errc::permission_denied), "m"));
  // The version is signed and comes back unchanged, even below zero.
  EXPECT_EQ(StoreError::newer_schema(-7).version(), -7);
  // invalid_data() takes only a message, yet io_code() still yields a code that callers can map.
  EXPECT_EQ(StoreError::invalid_data("m").io_code(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace tandrill::store
