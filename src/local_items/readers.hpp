#pragma once

// The record arguments of the item commands that the store does not read
// itself, and the sync-state key names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_items/items_error.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/edit.hpp"
#include "tandrill/store/model_collection.hpp"
#include "tandrill/store/sync_state.hpp"

namespace tandrill::local_items {

// `item` of items_create: an object, or an array of its 14 fields in order.
base::json::Result<store::NewItemFields> read_create_item(const base::json::Node& n);

// `input` of items_apply_ai_enrichment: an object, or an array of 6.
base::json::Result<store::AiEnrichment> read_ai_enrichment_input(const base::json::Node& n);

struct CreateCollectionRequest {
  std::string id;
  std::string name;
  std::optional<model::CollectionColor> color;
  std::optional<model::CollectionIcon> icon;
  std::optional<std::string> visibility;
  std::optional<std::vector<model::CollectionMember>> members;
  std::optional<std::string> owner_email;

  // Everything after the id, as the store's collection settings.
  model::CollectionSettings settings() &&;
  friend bool operator==(const CreateCollectionRequest&, const CreateCollectionRequest&) = default;
};

// `request` of items_create_collection: an object, or an array of 7. Only
// the form is checked; names, ids and members are the store's to judge.
base::json::Result<CreateCollectionRequest> read_create_collection_request(const base::json::Node& n);

// Exactly one of the five key names (case-sensitive, untrimmed), else 400
// "Unknown sync state key {key}".
std::expected<store::SyncStateKey, ItemsError> sync_key(std::string_view key);

}  // namespace tandrill::local_items
