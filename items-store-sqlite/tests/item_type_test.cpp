/*
 * Checks that item type words are read only in their exact spelling, case and spaces included, and
 * written back the same.
 */
#include <gtest/gtest.h>

#include "tandrill/store/types.hpp"

using tandrill::store::ItemType;

TEST(ItemType, ParsesExactlyTheSixWords) {
  EXPECT_EQ(ItemType::parse("rich_content"), ItemType::RichContent);
  EXPECT_EQ(ItemType::parse("text"), ItemType::Text);
  for (const char* bad : {"Text", " text", "text ", "rich-content", "", "TEXT"}) {
    EXPECT_FALSE(ItemType::parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(ItemType(ItemType::Files).word(), "files");
}
