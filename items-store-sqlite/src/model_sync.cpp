/*
 * Carries item snapshots and rejected sync entries between structs and JSON, and builds the reply
 * for a page of changes. A snapshot is read through a 23-field json::Record and written by
 * write_item_snapshot, which the page reply and the rejected-item reply both reuse. Rejections
 * have two shapes: RejectedSyncInput is what gets read, RejectedSyncItem is what gets written,
 * with more fields. File, source app and asset-key handling comes from the item model, and
 * collection snapshots are written by the collection model, so changes there show up in these
 * replies.
 */
#include "tandrill/store/model_sync.hpp"

namespace tandrill::model {

namespace {

using json::Node;

// item_files_from_value is overloaded for Node and json::Value; this wrapper fixes the Node
// version so that it can be passed as a field reader. read_snapshot_node and read_input_node do
// the same for their readers.
json::Result<std::vector<ItemFile>> read_files(const Node& n) {
  return item_files_from_value(n);
}

json::Result<SourceApp> read_app(const Node& n) { return read_source_app(n); }

json::Result<ItemSource> read_source(const Node& n) { return item_source::read_item_source(n); }

json::Result<ItemSnapshot> read_snapshot_node(const Node& n) { return read_item_snapshot(n); }

json::Result<RejectedSyncInput> read_input_node(const Node& n) {
  return read_rejected_sync_input(n);
}

// Optional fields are nullable and may be left off the end of the array
// form, so the shortest array stops at `updatedAt`.
const json::Record<ItemSnapshot>& snapshot_record() {
  // The order of the entries matters, because the array form is read by position. updatedAt is the
  // 20th of 23 fields, so an array has 20 to 23 elements, and an unset field before that point,
  // such as deletedAt in third place, needs a null to hold its place. New fields belong at the end
  // and must not be required, or shorter arrays would stop reading.
  static const json::Record<ItemSnapshot> record{
      .expecting = "struct ItemSnapshot",
      .fields =
          {
              json::field("id", &ItemSnapshot::id, json::read_string),
              json::field("rev", &ItemSnapshot::rev, json::read_string),
              nullable_field("deletedAt", &ItemSnapshot::deleted_at, json::read_i64),
              json::field("source", &ItemSnapshot::source, json::read_string),
              nullable_field("text", &ItemSnapshot::text, json::read_string),
              nullable_field("image", &ItemSnapshot::image, json::read_string),
              nullable_field("contentType", &ItemSnapshot::content_type, json::read_string),
              nullable_field("subType", &ItemSnapshot::sub_type, json::read_string),
              nullable_field("files", &ItemSnapshot::files, read_files),
              nullable_field("derivationKind", &ItemSnapshot::derivation_kind, json::read_string),
              nullable_field("sourceItemId", &ItemSnapshot::source_item_id, json::read_string),
              nullable_field("sourceLanguage", &ItemSnapshot::source_language, json::read_string),
              nullable_field("targetLanguage", &ItemSnapshot::target_language, json::read_string),
              nullable_field("sourceApp", &ItemSnapshot::source_app, read_app),
              nullable_field("itemSource", &ItemSnapshot::item_source, read_source),
              nullable_field("codeLanguage", &ItemSnapshot::code_language, json::read_string),
              nullable_field("richContent", &ItemSnapshot::rich_content, json::read_any),
              nullable_field("assetKeys", &ItemSnapshot::asset_keys, read_asset_keys),
              json::field("createdAt", &ItemSnapshot::created_at, json::read_i64),
              json::field("updatedAt", &ItemSnapshot::updated_at, json::read_i64),
              default_field("tags", &ItemSnapshot::tags, read_strings),
              nullable_field("collectionId", &ItemSnapshot::collection_id, json::read_string),
              nullable_field("contributorEmail", &ItemSnapshot::contributor_email,
                             json::read_string),
          },
  };
  return record;
}

const json::Record<RejectedSyncInput>& input_record() {
  // item, reason and recordedAt are required. The nested item goes through the full snapshot
  // record, so a fault in the item fails the whole entry.
  static const json::Record<RejectedSyncInput> record{
      .expecting = "struct RejectedSyncInput",
      .fields =
          {
              json::field("item", &RejectedSyncInput::item, read_snapshot_node),
              json::field("reason", &RejectedSyncInput::reason, read_sync_rejection_reason),
              json::field("recordedAt", &RejectedSyncInput::recorded_at, json::read_i64),
              nullable_field("assetItemId", &RejectedSyncInput::asset_item_id, json::read_string),
          },
  };
  return record;
}

}  // namespace

// The names have to match those in snapshot_record for a snapshot to survive a round trip. The
// object form is written, so the order here is free, unlike the order in the record.
void write_item_snapshot(std::string& out, const ItemSnapshot& s) {
  ObjectWriter w(out);
  w.string("id", s.id);
  w.string("rev", s.rev);
  w.optional_integer("deletedAt", s.deleted_at);
  w.string("source", s.source);
  w.optional_string("text", s.text);
  w.optional_string("image", s.image);
  w.optional_string("contentType", s.content_type);
  w.optional_string("subType", s.sub_type);
  // Null means no file list was recorded, and an empty array means a list without entries. Keep
  // the two apart, since the reader does as well.
  if (s.files) {
    write_item_files(w.key("files"), *s.files);
  } else {
    w.null("files");
  }
  w.optional_string("derivationKind", s.derivation_kind);
  w.optional_string("sourceItemId", s.source_item_id);
  w.optional_string("sourceLanguage", s.source_language);
  w.optional_string("targetLanguage", s.target_language);
  if (s.source_app) {
    write_source_app(w.key("sourceApp"), *s.source_app);
  } else {
    w.null("sourceApp");
  }
  item_source::write_optional_item_source(w.key("itemSource"), s.item_source);
  w.optional_string("codeLanguage", s.code_language);
  // Rich content is passed through as the JSON value it was read as; its inner structure isn't
  // looked at in either direction.
  if (s.rich_content) {
    w.value("richContent", *s.rich_content);
  } else {
    w.null("richContent");
  }
  // Left out entirely when unset, while files, sourceApp and richContent become null.
  if (s.asset_keys) w.asset_keys("assetKeys", *s.asset_keys);
  // Both times stay integers, matching read_i64 in the record. Formatting them as text, as
  // write_item does, would make the output unreadable for read_item_snapshot.
  w.integer("createdAt", s.created_at);
  w.integer("updatedAt", s.updated_at);
  w.strings("tags", s.tags);
  w.optional_string("collectionId", s.collection_id);
  w.optional_string("contributorEmail", s.contributor_email);
  w.close();
}

std::string item_snapshot_to_json(const ItemSnapshot& s) {
  std::string out;
  write_item_snapshot(out, s);
  return out;
}

std::string changes_page_reply(const ChangesPage& page) {
  std::string out;
  ObjectWriter w(out);
  // Items and collections travel in two separate arrays under one next value, so a consumer has to
  // handle both arrays before it moves on to the following page.
  write_array(w.key("items"), page.items, write_item_snapshot);
  write_array(w.key("collections"), page.collections, write_collection_snapshot);
  w.optional_string("next", page.next);
  w.close();
  return out;
}

// userId and authorizedItem are not part of the input record, so the caller has to fill them in
// before writing. The two snapshots in the output are independent: item is the entry that was
// rejected, and authorizedItem may be null.
void write_rejected_sync_item(std::string& out, const RejectedSyncItem& r) {
  ObjectWriter w(out);
  w.string("userId", r.user_id);
  write_item_snapshot(w.key("item"), r.item);
  w.string("reason", r.reason.word());
  w.integer("recordedAt", r.recorded_at);
  w.optional_string("assetItemId", r.asset_item_id);
  if (r.authorized_item) {
    write_item_snapshot(w.key("authorizedItem"), *r.authorized_item);
  } else {
    w.null("authorizedItem");
  }
  w.close();
}

std::string rejected_sync_items_reply(std::span<const RejectedSyncItem> items) {
  std::string out;
  // The reply is a bare array, without the enclosing object that changes_page_reply uses.
  write_array(out, items, write_rejected_sync_item);
  return out;
}

json::Result<ItemSnapshot> read_item_snapshot(const Node& n) { return snapshot_record().read(n); }

json::Result<ItemSnapshot> read_item_snapshot(const json::Value& value) {
  return read_item_snapshot(Node(value));
}

// Reads one snapshot from text, the counterpart of item_snapshot_to_json.
json::Result<ItemSnapshot> item_snapshot_from_json(std::string_view text) {
  return json::read_text(text, read_snapshot_node);
}

json::Result<SyncRejectionReason> read_sync_rejection_reason(const Node& n) {
  // The index found in kWords becomes the enum value, so both have to keep the same order from 0
  // up. write_rejected_sync_item sends the word back out, which makes a mismatch show up as a
  // wrong reason, not as an error.
  auto index = json::read_unit_variant(n, SyncRejectionReason::kWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return SyncRejectionReason(static_cast<SyncRejectionReason::Value>(*index));
}

json::Result<RejectedSyncInput> read_rejected_sync_input(const Node& n) {
  return input_record().read(n);
}

json::Result<RejectedSyncInput> read_rejected_sync_input(const json::Value& value) {
  return read_rejected_sync_input(Node(value));
}

std::expected<std::vector<ItemSnapshot>, std::string> item_snapshots_arg(
    const json::Invocation& inv, std::string_view key) {
  // Wraps the list reading in a lambda because required_arg takes a reader with a single Node
  // parameter, and read_seq needs the element reader too. The caller gets either a list or an
  // error string.
  return json::required_arg(inv, key, [](const Node& n) {
    return json::read_seq<ItemSnapshot>(n, read_snapshot_node);
  });
}

std::expected<std::vector<RejectedSyncInput>, std::string> rejected_sync_inputs_arg(
    const json::Invocation& inv, std::string_view key) {
  return json::required_arg(inv, key, [](const Node& n) {
    // Uses the wrapper for the element reader, since read_rejected_sync_input itself has two
    // overloads.
    return json::read_seq<RejectedSyncInput>(n, read_input_node);
  });
}

}  // namespace tandrill::model
