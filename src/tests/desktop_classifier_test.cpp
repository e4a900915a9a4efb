#include <gtest/gtest.h>

#include <memory>

#include "local_items/desktop_classifier.hpp"

using tandrill::local_items::DesktopClassifier;
using tandrill::store::Classification;
using tandrill::store::ClassifyInput;
using tandrill::store::ItemType;

namespace {

struct Row {
  const char* what;
  ClassifyInput input;
  std::optional<ItemType> type;
  std::optional<std::string> detail;
};

}  // namespace

TEST(DesktopClassifier, AnswersThroughTheStoreInterface) {
  // The store owns its classifier through the interface, so use it that way.
  const std::unique_ptr<tandrill::store::Classifier> classifier =
      std::make_unique<DesktopClassifier>();
  const Row rows[] = {
      {"url", {"https://example.com/page", std::nullopt, 0}, ItemType::Link, std::nullopt},
      {"fence", {"```py\nprint(1)\n```", std::nullopt, 0}, ItemType::Code, "py"},
      {"json", {R"([{"a":1}])", std::nullopt, 0}, ItemType::Code, std::nullopt},
      {"one file", {std::nullopt, std::nullopt, 1}, ItemType::Files, std::nullopt},
      {"files beat text", {"https://example.com/", std::nullopt, 3}, ItemType::Files,
       std::nullopt},
      {"image", {std::nullopt, "images/abc.png", 0}, ItemType::Image, std::nullopt},
      {"image beats text", {"```py\nx\n```", "images/abc.png", 0}, ItemType::Image,
       std::nullopt},
      {"empty image", {"https://example.com/", "", 0}, ItemType::Link, std::nullopt},
      {"empty image alone", {std::nullopt, "", 0}, std::nullopt, std::nullopt},
      {"prose", {"Meet at noon by the fountain.", std::nullopt, 0}, std::nullopt, std::nullopt},
      {"blank", {" \n\t", std::nullopt, 0}, std::nullopt, std::nullopt},
      {"nothing", {std::nullopt, std::nullopt, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<Classification> got = classifier->classify(row.input);
    ASSERT_EQ(got.has_value(), row.type.has_value());
    if (!got) continue;
    EXPECT_EQ(got->item_type, *row.type);
    EXPECT_NE(got->item_type, ItemType::RichContent);
    EXPECT_EQ(got->detail, row.detail);
  }
}
