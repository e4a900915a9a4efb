#include "local_items/readers.hpp"

#include "tandrill/store/model.hpp"

namespace tandrill::local_items {

namespace json = base::json;
using json::Node;
using json::Presence;

namespace {

template <class T, class M, class F>
json::Field<T> optional(std::string_view name, M T::*member, F read) {
  return json::field(name, member, std::move(read), Presence::Optional);
}

json::Result<std::vector<model::ItemFile>> read_files(const Node& n) {
  return model::item_files_from_value(n);
}

json::Result<store::ItemType> read_item_type(const Node& n) {
  auto index = json::read_unit_variant(n, store::ItemType::kWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return store::ItemType(static_cast<store::ItemType::Value>(*index));
}

json::Result<std::vector<std::string>> read_strings(const Node& n) {
  return json::read_seq<std::string>(n, json::read_string);
}

json::Result<std::vector<model::CollectionMember>> read_members(const Node& n) {
  return json::read_seq<model::CollectionMember>(n, model::read_collection_member);
}

const json::Record<store::NewItemFields>& create_item_record() {
  using F = store::NewItemFields;
  static const json::Record<F> record{
      .expecting = "struct CreateItem",
      .fields =
          {
              json::field("id", &F::id, json::read_string),
              json::field("source", &F::source, json::read_string),
              optional("text", &F::text, json::read_string),
              optional("image", &F::image, json::read_string),
              optional("contentType", &F::content_type, json::read_string),
              optional("subType", &F::sub_type, json::read_string),
              optional("files", &F::files, read_files),
              optional("derivationKind", &F::derivation_kind, json::read_string),
              optional("sourceItemId", &F::source_item_id, json::read_string),
              optional("sourceLanguage", &F::source_language, json::read_string),
              optional("targetLanguage", &F::target_language, json::read_string),
              optional("sourceApp", &F::source_app, model::read_source_app),
              optional("itemSource", &F::item_source, json::read_any),
              optional("richContent", &F::rich_content, json::read_any),
          },
  };
  return record;
}

const json::Record<store::AiEnrichment>& ai_enrichment_record() {
  using F = store::AiEnrichment;
  static const json::Record<F> record{
      .expecting = "struct AiEnrichmentInput",
      .fields =
          {
              json::field("itemId", &F::item_id, json::read_string),
              json::field("expectedUpdatedAt", &F::expected_updated_at, json::read_string),
              optional("expectedText", &F::expected_text, json::read_string),
              optional("contentType", &F::content_type, read_item_type),
              optional("language", &F::language, json::read_string),
              json::field("tags", &F::tags, read_strings),
          },
  };
  return record;
}

const json::Record<CreateCollectionRequest>& create_collection_record() {
  using F = CreateCollectionRequest;
  static const json::Record<F> record{
      .expecting = "struct CreateCollectionRequest",
      .fields =
          {
              json::field("id", &F::id, json::read_string),
              json::field("name", &F::name, json::read_string),
              optional("color", &F::color, model::read_collection_color),
              optional("icon", &F::icon, model::read_collection_icon),
              optional("visibility", &F::visibility, json::read_string),
              optional("members", &F::members, read_members),
              optional("ownerEmail", &F::owner_email, json::read_string),
          },
  };
  return record;
}

}  // namespace

json::Result<store::NewItemFields> read_create_item(const Node& n) { return create_item_record().read(n); }

json::Result<store::AiEnrichment> read_ai_enrichment_input(const Node& n) {
  return ai_enrichment_record().read(n);
}

json::Result<CreateCollectionRequest> read_create_collection_request(const Node& n) {
  return create_collection_record().read(n);
}

model::CollectionSettings CreateCollectionRequest::settings() && {
  return model::CollectionSettings{std::move(name),       color, icon, std::move(visibility),
                                   std::move(members), std::move(owner_email)};
}

std::expected<store::SyncStateKey, ItemsError> sync_key(std::string_view key) {
  using K = store::SyncStateKey;
  static constexpr std::pair<std::string_view, K> kKeys[] = {
      {"boundUserId", K::BoundUserId},
      {"pullCursor", K::PullCursor},
      {"pushWatermark", K::PushWatermark},
      {"pendingAssetCleanup", K::PendingAssetCleanup},
      {"e2eeEpoch", K::E2eeEpoch},
  };
  for (const auto& [word, k] : kKeys)
    if (word == key) return k;
  return std::unexpected(ItemsError::rejected(400, "Unknown sync state key " + std::string(key)));
}

}  // namespace tandrill::local_items
