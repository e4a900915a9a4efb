#pragma once

// The collection records and every JSON text that carries them: the front
// end's `Collection`, sync's `CollectionSnapshot`, members and audiences (also
// stored as `members_json` and `audience_json`), colour and icon words,
// settings, and the move request with its reply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/model_json.hpp"

namespace tandrill::model {

// The role and visibility a collection has when nothing says otherwise.
std::string owner_role();
std::string private_visibility();

class CollectionColor {
 public:
  enum Value : std::uint8_t { Blue, Amber, Violet, Green, Red, Pink, Slate, Orange, Teal, Lime };

  constexpr CollectionColor(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT

  // Exactly one of the ten words: case-sensitive, untrimmed.
  static constexpr std::optional<CollectionColor> parse(std::string_view word) {
    for (std::size_t i = 0; i < kWords.size(); ++i) {
      if (kWords[i] == word) return CollectionColor(static_cast<Value>(i));
    }
    return std::nullopt;
  }
  constexpr std::string_view word() const { return kWords[value_]; }

  static constexpr std::array<std::string_view, 10> kWords = {
      "blue", "amber", "violet", "green", "red", "pink", "slate", "orange", "teal", "lime"};

 private:
  Value value_;
};

class CollectionIcon {
 public:
  enum Value : std::uint8_t { Folder, Briefcase, Code, BookOpen, Star, Heart };

  constexpr CollectionIcon(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT

  static constexpr std::optional<CollectionIcon> parse(std::string_view word) {
    for (std::size_t i = 0; i < kWords.size(); ++i) {
      if (kWords[i] == word) return CollectionIcon(static_cast<Value>(i));
    }
    return std::nullopt;
  }
  constexpr std::string_view word() const { return kWords[value_]; }

  static constexpr std::array<std::string_view, 6> kWords = {"folder", "briefcase", "code",
                                                             "book-open", "star", "heart"};

 private:
  Value value_;
};

struct CollectionMember {
  std::string email;
  std::string role;

  friend bool operator==(const CollectionMember&, const CollectionMember&) = default;
};

struct CollectionAudience {
  std::string kind;
  std::string role;
  std::optional<std::string> enterprise_id;  // left out of the JSON when none
  std::vector<std::string> group_ids;
  std::vector<std::string> group_names;

  friend bool operator==(const CollectionAudience&, const CollectionAudience&) = default;
};

// One collection as the front end sees it. Written only.
struct Collection {
  std::string id;
  std::string name;
  CollectionColor color = CollectionColor::Violet;
  std::optional<CollectionIcon> icon;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_email;
  std::string visibility = private_visibility();
  std::string role = owner_role();
  std::optional<bool> can_manage;
  std::optional<CollectionAudience> audience;
  std::vector<CollectionMember> members;
  std::int64_t created_at = 0;  // Unix milliseconds
  std::int64_t updated_at = 0;

  friend bool operator==(const Collection&, const Collection&) = default;
};

// One collection as sync sees it, with its revision and tombstone time.
struct CollectionSnapshot {
  std::string id;
  std::string rev;
  std::optional<std::int64_t> deleted_at;
  std::string name;
  std::optional<CollectionColor> color;
  std::optional<CollectionIcon> icon;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_email;
  std::string visibility = private_visibility();
  std::string role = owner_role();
  std::optional<bool> can_manage;
  std::optional<CollectionAudience> audience;
  std::vector<CollectionMember> members;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const CollectionSnapshot&, const CollectionSnapshot&) = default;
};

// The `settings` of an update: none leaves a setting unchanged.
struct CollectionSettings {
  std::optional<std::string> name;
  std::optional<CollectionColor> color;
  std::optional<CollectionIcon> icon;
  std::optional<std::string> visibility;
  std::optional<std::vector<CollectionMember>> members;
  std::optional<std::string> owner_email;

  friend bool operator==(const CollectionSettings&, const CollectionSettings&) = default;
};

struct MoveItemsArgs {
  std::string collection_id;  // a collection id, or "default" for none
  std::vector<std::string> item_ids;
  std::vector<std::string> excluded_item_ids;
  std::optional<ItemsFilter> filter;

  friend bool operator==(const MoveItemsArgs&, const MoveItemsArgs&) = default;
};

struct MovedItem {
  std::string item_id;
  std::string collection_id;  // where the copy was before ("default" for none)

  friend bool operator==(const MovedItem&, const MovedItem&) = default;
};

struct MoveItemsResult {
  std::vector<MovedItem> moved;

  friend bool operator==(const MoveItemsResult&, const MoveItemsResult&) = default;
};

// ---------------------------------------------------------------------------
// Writers: compact JSON, keys in declaration order.

void write_collection(std::string& out, const Collection& c);
std::string collection_to_json(const Collection& c);
std::string collections_to_json(std::span<const Collection> list);
void write_collection_snapshot(std::string& out, const CollectionSnapshot& s);
std::string collection_snapshot_to_json(const CollectionSnapshot& s);
void write_collection_member(std::string& out, const CollectionMember& m);
void write_collection_audience(std::string& out, const CollectionAudience& a);
std::string move_items_result_to_json(const MoveItemsResult& r);
void write_moved_item(std::string& out, const MovedItem& m);

// The stored texts of `members_json` and `audience_json`; the same texts as
// inside the records.
std::string collection_members_to_json(std::span<const CollectionMember> members);
std::string collection_audience_to_json(const CollectionAudience& audience);

// ---------------------------------------------------------------------------
// Readers.

json::Result<CollectionMember> read_collection_member(const json::Node& n);
json::Result<CollectionAudience> read_collection_audience(const json::Node& n);
json::Result<CollectionColor> read_collection_color(const json::Node& n);
json::Result<CollectionIcon> read_collection_icon(const json::Node& n);
json::Result<CollectionSnapshot> read_collection_snapshot(const json::Node& n);
json::Result<CollectionSnapshot> read_collection_snapshot(const json::Value& value);
json::Result<std::vector<CollectionSnapshot>> read_collection_snapshots(const json::Node& n);
json::Result<CollectionSettings> read_collection_settings(const json::Node& n);
json::Result<MoveItemsArgs> read_move_items_args(const json::Node& n);

// Stored text: one value, then only JSON white space; errors carry positions.
json::Result<std::vector<CollectionMember>> collection_members_from_json(std::string_view text);
json::Result<CollectionAudience> collection_audience_from_json(std::string_view text);

// Command arguments. One unreadable snapshot refuses the whole list.
std::expected<std::vector<CollectionSnapshot>, std::string> collection_snapshots_arg(
    const json::Invocation& inv, std::string_view key = "collections");
std::expected<CollectionSettings, std::string> collection_settings_arg(
    const json::Invocation& inv, std::string_view key = "settings");
std::expected<MoveItemsArgs, std::string> move_items_args_arg(const json::Invocation& inv,
                                                              std::string_view key = "request");

}  // namespace tandrill::model
