/*
 * Checks an items filter before it is used and reports the first part that breaks a rule as an
 * Invalid error with status 400. Collections are checked first, then search, tags, sources, types
 * and the time range. Lengths are measured in UTF-16 units, not bytes, so one emoji outside the
 * basic plane counts as 2 although it takes 4 bytes in UTF-8.
 */
#include "tandrill/store/filter_check.hpp"

#include <algorithm>

#include "tandrill/base/text.hpp"
#include "tandrill/store/time.hpp"
#include "tandrill/store/types.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::validate {

using store::StoreError;
using store::StoreResult;

namespace {

StoreError bad(std::string message) { return StoreError::invalid(400, std::move(message)); }

std::size_t units(std::string_view text) { return base::text::utf16_length(text); }

// An object whose `id` is "default" or a copy id.
bool is_collection_scope(const base::json::Value& scope) {
  if (!scope.is_object()) return false;
  auto it = scope.find("id");
  if (it == scope.end() || !it->is_string()) return false;
  const auto& id = it->get_ref<const std::string&>();
  return id == "default" || is_item_id(id);
}

// Absent and empty times are both accepted as no bound; only a non-empty text that doesn't parse
// is bad.
bool bad_time(const std::optional<std::string>& text) {
  return text && !text->empty() && !time::parse_iso(*text);
}

}  // namespace

StoreResult<void> check_filter(const model::ItemsFilter& filter) {
  // A JSON null counts as no collection, so it may stand beside a collections list.
  const bool has_collection = filter.collection && !filter.collection->is_null();
  if (has_collection && !is_collection_scope(*filter.collection)) {
    return std::unexpected(bad("Invalid collection"));
  }
  if (filter.collections) {
    const auto& list = *filter.collections;
    // A single collection and a list exclude each other, even when the list is empty. Alone, an
    // empty list passes, since all_of holds for no elements.
    if (has_collection || list.size() > kMaxFilterCollections ||
        !std::all_of(list.begin(), list.end(), is_collection_scope)) {
      return std::unexpected(bad("Invalid collection"));
    }
  }
  if (filter.search && units(*filter.search) > kMaxFilterSearchUnits) {
    return std::unexpected(bad("Invalid search"));
  }
  if (filter.tags.size() > kMaxFilterTags ||
      std::any_of(filter.tags.begin(), filter.tags.end(), [](const std::string& tag) {
        return tag.empty() || units(tag) > kMaxFilterTagUnits;
      })) {
    return std::unexpected(bad("Invalid tag"));
  }
  if (filter.sources.size() > kMaxFilterSources ||
      std::any_of(filter.sources.begin(), filter.sources.end(), [](const model::ItemsSource& s) {
        // An app or origin source needs a non-empty id, and the kind is matched exactly, so "App"
        // is refused.
        return (s.kind != "origin" && s.kind != "app") || s.id.empty() ||
               units(s.id) > kMaxFilterSourceIdUnits;
      })) {
    return std::unexpected(bad("Invalid source"));
  }
  if (std::any_of(filter.types.begin(), filter.types.end(),
                  [](const std::string& t) { return !store::ItemType::parse(t); })) {
    return std::unexpected(bad("Invalid type"));
  }
  if (filter.range && bad_time(filter.range->before)) return std::unexpected(bad("Invalid before"));
  if (filter.range && bad_time(filter.range->since)) return std::unexpected(bad("Invalid since"));
  return {};
}

}  // namespace tandrill::validate
