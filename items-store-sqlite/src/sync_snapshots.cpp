// Stored rows as outgoing snapshots, and the checks of pulled snapshots.

#include <algorithm>
#include <utility>

#include "tandrill/store/create.hpp"
#include "tandrill/store/sync.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::store {

namespace json = base::json;

namespace {

StoreError json_error(const json::Error& e) { return StoreError::json(e.to_string()); }

StoreError invalid(std::string message) { return StoreError::invalid(400, std::move(message)); }

}  // namespace

StoreResult<model::ItemSnapshot> to_snapshot(RawRow row, std::vector<std::string> tags) {
  model::ItemSnapshot s;
  if (row.files_json) {
    auto files = model::item_files_from_json(*row.files_json);
    if (!files) return std::unexpected(json_error(files.error()));
    s.files = std::move(*files);
  }
  if (row.source_app) {
    auto app = model::source_app_from_json(*row.source_app);
    if (!app) return std::unexpected(json_error(app.error()));
    s.source_app = std::move(*app);
  }
  // A tombstone keeps no provenance, whatever the column still holds.
  if (!row.deleted_at) {
    auto source = item_source_of(row.item_source);
    if (!source) return std::unexpected(std::move(source.error()));
    s.item_source = std::move(*source);
  }
  if (row.rich_content) {
    auto rich = json::parse(*row.rich_content);
    if (!rich) return std::unexpected(json_error(rich.error()));
    s.rich_content = std::move(*rich);
  }
  if (row.asset_keys) {
    auto keys = model::asset_keys_from_json(*row.asset_keys);
    if (!keys) return std::unexpected(json_error(keys.error()));
    s.asset_keys = std::move(*keys);
  }
  // The stored id, also when it names a tombstoned collection: the other
  // devices decide for themselves how they show it.
  s.collection_id = row.collection_id ? std::move(*row.collection_id)
                                      : std::string(model::kDefaultCollectionId);
  s.id = std::move(row.id);
  s.rev = std::move(row.rev);
  s.deleted_at = row.deleted_at;
  s.source = std::move(row.source);
  s.text = std::move(row.text);
  s.image = std::move(row.image);
  s.content_type = std::move(row.content_type);
  s.sub_type = std::move(row.sub_type);
  s.derivation_kind = std::move(row.derivation_kind);
  s.source_item_id = std::move(row.source_item_id);
  s.source_language = std::move(row.source_language);
  s.target_language = std::move(row.target_language);
  s.code_language = std::move(row.code_language);
  s.created_at = row.created_at;
  s.updated_at = row.updated_at;
  s.tags = std::move(tags);
  s.contributor_email = std::move(row.contributor_email);
  return s;
}

StoreResult<model::CollectionSnapshot> to_collection_snapshot(CollectionRow row) {
  // The front end's reading of a row makes the same checks in the same order.
  auto c = to_collection(row);
  if (!c) return std::unexpected(std::move(c.error()));
  model::CollectionSnapshot s;
  s.id = std::move(c->id);
  s.rev = std::move(row.rev);
  s.deleted_at = row.deleted_at;
  s.name = std::move(c->name);
  s.color = c->color;
  s.icon = c->icon;
  s.owner_id = std::move(c->owner_id);
  s.owner_email = std::move(c->owner_email);
  s.visibility = std::move(c->visibility);
  s.role = std::move(c->role);
  s.can_manage = c->can_manage;
  s.audience = std::move(c->audience);
  s.members = std::move(c->members);
  s.created_at = c->created_at;
  s.updated_at = c->updated_at;
  return s;
}

StoreResult<Rev> check_snapshot(const model::ItemSnapshot& s) {
  if (!validate::is_item_id(s.id)) return std::unexpected(invalid("Invalid copy ID"));
  auto rev = Rev::parse(s.rev);
  if (!rev) return std::unexpected(invalid("Invalid rev"));
  // A tombstone's item source is never stored, so it is not judged.
  if (!s.deleted_at && s.item_source && !item_source::ItemSource::is_valid(*s.item_source)) {
    return std::unexpected(invalid(std::string(item_source::kInvalidItemSource)));
  }
  std::optional<ItemType> type;
  if (s.content_type) {
    type = ItemType::parse(*s.content_type);
    if (!type) return std::unexpected(invalid("Invalid content type"));
  }
  std::optional<std::string_view> sub_type;
  if (s.sub_type) sub_type = *s.sub_type;
  if (auto r = validate::check_item_subtype(type, sub_type); !r) return std::unexpected(r.error());
  if (s.derivation_kind &&
      std::ranges::find(kDerivationKinds, std::string_view(*s.derivation_kind)) ==
          std::end(kDerivationKinds)) {
    return std::unexpected(invalid("Unknown derivation kind"));
  }
  if (s.collection_id && *s.collection_id != model::kDefaultCollectionId &&
      !validate::is_item_id(*s.collection_id)) {
    return std::unexpected(invalid("Invalid collection"));
  }
  return std::move(*rev);
}

std::optional<std::string> stored_membership(const std::optional<std::string>& collection_id) {
  if (!collection_id || *collection_id == model::kDefaultCollectionId) return std::nullopt;
  return *collection_id;
}

StoreResult<Rev> check_collection_snapshot(const model::CollectionSnapshot& s) {
  if (!validate::is_item_id(s.id)) return std::unexpected(invalid("Invalid collection"));
  auto rev = Rev::parse(s.rev);
  if (!rev) return std::unexpected(invalid("Invalid rev"));
  if (!s.deleted_at) {
    if (auto name = validate::check_collection_name(s.name); !name) return std::unexpected(name.error());
  }
  if (s.role != "owner" && s.role != "editor" && s.role != "viewer") {
    return std::unexpected(invalid("Invalid collection role"));
  }
  if (auto m = checked_members(s.visibility, s.members, s.owner_email); !m) {
    return std::unexpected(std::move(m.error()));
  }
  return std::move(*rev);
}

}  // namespace tandrill::store
