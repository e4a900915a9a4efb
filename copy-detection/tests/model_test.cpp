#include "tandrill/copy_detection/model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tandrill::copy_detection::model::is_valid_id;

TEST(IsValidId, Table) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"Az09-_", true},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"a b", false},
      {"\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;
}

}  // namespace
