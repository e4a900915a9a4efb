#include "local_items/desktop_classifier.hpp"

#include "tandrill/classify/classify.hpp"

namespace tandrill::local_items {

namespace {

store::ItemType item_type_of(classify::Kind kind) {
  switch (kind) {
    case classify::Kind::Code: return store::ItemType::Code;
    case classify::Kind::Image: return store::ItemType::Image;
    case classify::Kind::Link: return store::ItemType::Link;
    case classify::Kind::Files: return store::ItemType::Files;
  }
  return store::ItemType::Code;  // not reached: every kind is listed
}

}  // namespace

std::optional<store::Classification> DesktopClassifier::classify(
    const store::ClassifyInput& input) const {
  const auto verdict = classify::determine_item_type(
      classify::Content{input.text, input.image, input.file_count});
  if (!verdict) return std::nullopt;
  return store::Classification{item_type_of(verdict->kind), verdict->detail};
}

}  // namespace tandrill::local_items
