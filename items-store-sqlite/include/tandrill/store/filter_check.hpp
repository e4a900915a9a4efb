#pragma once

// The check of a filter that comes from outside. Pure.

#include "tandrill/store/error.hpp"
#include "tandrill/store/model_filter.hpp"

namespace tandrill::validate {

inline constexpr std::size_t kMaxFilterCollections = 20;
inline constexpr std::size_t kMaxFilterSearchUnits = 1000;
inline constexpr std::size_t kMaxFilterTags = 20;
inline constexpr std::size_t kMaxFilterTagUnits = 256;
inline constexpr std::size_t kMaxFilterSources = 20;
inline constexpr std::size_t kMaxFilterSourceIdUnits = 256;

// The first failure, in the order collection, collections, search, tags,
// sources, types, before, since. Nothing is trimmed or case-folded.
store::StoreResult<void> check_filter(const model::ItemsFilter& filter);

}  // namespace tandrill::validate
