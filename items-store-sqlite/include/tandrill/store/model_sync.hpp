#pragma once

// The forms in which copies go to the front end's sync client and come back:
// `ItemSnapshot` (also the stored form of refused copies), `ChangesPage`,
// `RejectedSyncInput`, `RejectedSyncItem` and `SyncRejectionReason`. Reading
// checks shape and JSON types only; values are checked where they are used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/model.hpp"
#include "tandrill/store/model_collection.hpp"

namespace tandrill::model {

struct ItemSnapshot {
  std::string id;
  std::string rev;
  std::optional<std::int64_t> deleted_at;
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::optional<std::string> content_type;  // any text reads
  std::optional<std::string> sub_type;
  std::optional<std::vector<ItemFile>> files;
  std::optional<std::string> derivation_kind;
  std::optional<std::string> source_item_id;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<SourceApp> source_app;
  std::optional<ItemSource> item_source;
  std::optional<std::string> code_language;
  std::optional<json::Value> rich_content;
  std::optional<AssetKeys> asset_keys;  // left out of the JSON when none
  std::int64_t created_at = 0;          // Unix milliseconds
  std::int64_t updated_at = 0;
  std::vector<std::string> tags;
  std::optional<std::string> collection_id;
  std::optional<std::string> contributor_email;

  friend bool operator==(const ItemSnapshot&, const ItemSnapshot&) = default;
};

class SyncRejectionReason {
 public:
  enum Value : std::uint8_t { Forbidden, TooLarge, Invalid, Unsynced, StaleKey };

  constexpr SyncRejectionReason(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT

  static constexpr std::optional<SyncRejectionReason> parse(std::string_view word) {
    for (std::size_t i = 0; i < kWords.size(); ++i) {
      if (kWords[i] == word) return SyncRejectionReason(static_cast<Value>(i));
    }
    return std::nullopt;
  }
  constexpr std::string_view word() const { return kWords[value_]; }

  static constexpr std::array<std::string_view, 5> kWords = {"forbidden", "too_large", "invalid",
                                                             "unsynced", "stale_key"};

 private:
  Value value_;
};

struct ChangesPage {
  std::vector<ItemSnapshot> items;
  std::vector<CollectionSnapshot> collections;
  std::optional<std::string> next;

  friend bool operator==(const ChangesPage&, const ChangesPage&) = default;
};

// A copy the remote service refused, as the front end reports it. Read only.
struct RejectedSyncInput {
  ItemSnapshot item;
  SyncRejectionReason reason = SyncRejectionReason::Invalid;
  std::int64_t recorded_at = 0;
  std::optional<std::string> asset_item_id;

  friend bool operator==(const RejectedSyncInput&, const RejectedSyncInput&) = default;
};

// A recorded refusal, as listed back to the front end. Written only.
struct RejectedSyncItem {
  std::string user_id;
  ItemSnapshot item;
  SyncRejectionReason reason = SyncRejectionReason::Invalid;
  std::int64_t recorded_at = 0;
  std::optional<std::string> asset_item_id;
  std::optional<ItemSnapshot> authorized_item;

  friend bool operator==(const RejectedSyncItem&, const RejectedSyncItem&) = default;
};

// ---------------------------------------------------------------------------
// Writers. The command form and the stored form are one text.

void write_item_snapshot(std::string& out, const ItemSnapshot& s);
std::string item_snapshot_to_json(const ItemSnapshot& s);
std::string changes_page_reply(const ChangesPage& page);
void write_rejected_sync_item(std::string& out, const RejectedSyncItem& r);
std::string rejected_sync_items_reply(std::span<const RejectedSyncItem> items);

// ---------------------------------------------------------------------------
// Readers.

json::Result<ItemSnapshot> read_item_snapshot(const json::Node& n);
json::Result<ItemSnapshot> read_item_snapshot(const json::Value& value);
// Stored text: one snapshot, then only JSON white space.
json::Result<ItemSnapshot> item_snapshot_from_json(std::string_view text);
json::Result<SyncRejectionReason> read_sync_rejection_reason(const json::Node& n);
json::Result<RejectedSyncInput> read_rejected_sync_input(const json::Node& n);
json::Result<RejectedSyncInput> read_rejected_sync_input(const json::Value& value);

// Command arguments: a JSON array, possibly empty; the first element that
// does not read refuses the whole command.
std::expected<std::vector<ItemSnapshot>, std::string> item_snapshots_arg(
    const json::Invocation& inv, std::string_view key = "snapshots");
std::expected<std::vector<RejectedSyncInput>, std::string> rejected_sync_inputs_arg(
    const json::Invocation& inv, std::string_view key = "entries");

}  // namespace tandrill::model
