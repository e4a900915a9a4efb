#pragma once

// The facet lists of the history's filter picker: tags, sources and types,
// each value with its count of live copies in a collection scope, searched
// and paged in memory by an opaque cursor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model_json.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::model {

struct FilterOptionsRequest {
  std::string dimension;
  std::optional<std::string> collection;
  std::optional<std::vector<std::string>> collections;
  std::optional<std::string> search;
  std::vector<std::string> selected;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> limit;

  friend bool operator==(const FilterOptionsRequest&, const FilterOptionsRequest&) = default;
};

struct FilterOption {
  std::string id;
  std::string label;
  std::uint64_t count = 0;
  std::optional<std::string> icon_png;

  friend bool operator==(const FilterOption&, const FilterOption&) = default;
};

struct FilterOptionsPage {
  std::vector<FilterOption> options;
  std::vector<FilterOption> selected;
  std::optional<std::string> next_cursor;
  std::uint64_t total_options = 0;

  friend bool operator==(const FilterOptionsPage&, const FilterOptionsPage&) = default;
};

// The object form, or an array of at most seven values in key order.
json::Result<FilterOptionsRequest> read_filter_options_request(const json::Node& n);
std::expected<FilterOptionsRequest, std::string> filter_options_request_arg(
    const json::Invocation& inv, std::string_view key = "request");

// Writers, keys in their fixed order.
json::Value filter_options_request_json(const FilterOptionsRequest& request);
json::Value filter_option_json(const FilterOption& option);
json::Value filter_options_page_json(const FilterOptionsPage& page);

}  // namespace tandrill::model

namespace tandrill::store {

enum class FacetDimension { Tags, Sources, Types };

// {"after": id} as compact JSON in URL-safe base64 without padding.
struct CursorPayload {
  std::string after;

  std::string encode() const;
  // Strict: canonical base64, strict JSON (a repeated key anywhere refuses
  // it), an object or a one-element array with a non-empty "after" string.
  // Whether `after` suits a dimension is the caller's check.
  static std::optional<CursorPayload> decode(std::string_view cursor);
};

StoreResult<std::vector<model::FilterOption>> tag_options(sql::Connection& conn, const Predicate& predicate);
// The applications first, then the origins.
StoreResult<std::vector<model::FilterOption>> source_options(sql::Connection& conn, const Predicate& predicate);
// Always the six types in rank order, with zero counts included.
StoreResult<std::vector<model::FilterOption>> type_options(sql::Connection& conn, const Predicate& predicate);

}  // namespace tandrill::store

namespace tandrill::store::filter_options {

// Exact names only; anything else is none.
std::optional<FacetDimension> dimension_of(std::string_view name);

// Everything but the cursor's content, which `page` checks.
StoreResult<void> validate(const model::FilterOptionsRequest& request, FacetDimension dimension);
StoreResult<model::FilterOptionsPage> page(std::vector<model::FilterOption> options,
                                           const model::FilterOptionsRequest& request, FacetDimension dimension);
bool is_valid_id(FacetDimension dimension, std::string_view id);
// Whether `option` comes after the cursor position `after_id` in facet order.
bool is_after(FacetDimension dimension, const model::FilterOption& option, std::string_view after_id);
std::string fallback_label(FacetDimension dimension, std::string_view id);

inline constexpr std::int64_t kDefaultLimit = 50;
inline constexpr std::int64_t kMaxLimit = 100;
inline constexpr std::size_t kMaxIdUnits = 256;
inline constexpr std::size_t kMaxSearchUnits = 1000;
inline constexpr std::size_t kMaxCursorUnits = 1024;
inline constexpr std::size_t kMaxSelected = 20;
inline constexpr std::size_t kMaxCollections = 20;

}  // namespace tandrill::store::filter_options
