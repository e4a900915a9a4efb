#pragma once

// The application's classifier, which the store asks for the type of a new
// copy that arrives without one.

#include "tandrill/store/types.hpp"

namespace tandrill::local_items {

class DesktopClassifier final : public store::Classifier {
 public:
  // Files, image, link or code (with the fence language as detail), or no
  // classification. Rich content is never considered: a rich copy always
  // comes with its type from the caller.
  std::optional<store::Classification> classify(const store::ClassifyInput& input) const override;
};

}  // namespace tandrill::local_items
