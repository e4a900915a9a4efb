#pragma once

// The request records of the item commands: which copies (`ItemsFilter`),
// which page (`PageRequest`) and which copies to delete (`DeleteArgs`).
// Read only; the readers check JSON shape and types, the store checks the
// content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/model_json.hpp"

namespace tandrill::model {

struct ItemsSource {
  std::string kind;  // "app" or "origin" once checked
  std::string id;

  friend bool operator==(const ItemsSource&, const ItemsSource&) = default;
};

struct ItemsRange {
  std::optional<std::string> since;   // ISO time text
  std::optional<std::string> before;

  friend bool operator==(const ItemsRange&, const ItemsRange&) = default;
};

struct ItemsFilter {
  std::optional<std::string> search;
  std::vector<std::string> tags;
  std::vector<ItemsSource> sources;
  std::vector<std::string> types;
  std::optional<ItemsRange> range;
  // Kept as given; the collection id is the value's `id` member.
  std::optional<json::Value> collection;
  // An empty list is not the same as none.
  std::optional<std::vector<json::Value>> collections;

  friend bool operator==(const ItemsFilter&, const ItemsFilter&) = default;
};

struct PageRequest {
  bool ranked_search = false;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;

  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

struct DeleteArgs {
  std::vector<std::string> item_ids;
  std::vector<std::string> excluded_item_ids;
  std::optional<std::string> item_id;
  std::optional<ItemsFilter> filter;

  friend bool operator==(const DeleteArgs&, const DeleteArgs&) = default;
};

// Every member is optional; an array may stand for the object with up to as
// many elements as the record has members.
json::Result<ItemsFilter> read_items_filter(const json::Node& n);
json::Result<ItemsFilter> read_items_filter(const json::Value& value);
// null gives none.
json::Result<std::optional<ItemsFilter>> read_optional_items_filter(const json::Node& n);
json::Result<ItemsSource> read_items_source(const json::Node& n);
json::Result<ItemsRange> read_items_range(const json::Node& n);
json::Result<PageRequest> read_page_request(const json::Node& n);
json::Result<DeleteArgs> read_delete_args(const json::Node& n);

// The command arguments, or the shell's argument error for the command.
std::expected<ItemsFilter, std::string> items_filter_arg(const json::Invocation& inv,
                                                         std::string_view key = "filter");
std::expected<PageRequest, std::string> page_request_arg(const json::Invocation& inv,
                                                         std::string_view key = "request");
std::expected<DeleteArgs, std::string> delete_args_arg(const json::Invocation& inv,
                                                       std::string_view key = "request");

ItemsFilter clone_items_filter(const ItemsFilter& filter);

// One deterministic single-line text of a filter: equal exactly when the
// filters are equal. Object members inside `collection` and `collections`
// are sorted by name at every depth, so member order in the request does
// not matter. Search cursors hash it into their scope.
std::string canonical_filter_text(const ItemsFilter& filter);

}  // namespace tandrill::model
