#pragma once

// Collection rows, the rules every collection change applies (addresses,
// member lists, stored words) and the row lookups of the collection
// operations. The address and member checks and the row reader are shared
// with sync, which stores collections pulled from the service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model_collection.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::store {

// Every query read with read_collection_row selects exactly these columns.
inline constexpr std::string_view kCollectionColumns =
    "id, name, color, created_at, updated_at, rev, deleted_at, icon, owner_id, owner_email, "
    "visibility, role, members_json, can_manage, audience_json";
inline constexpr int kCollectionColumnCount = 15;

// One row of kCollectionColumns, as stored.
struct CollectionRow {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string rev;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> icon;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_email;
  std::string visibility;
  std::string role;
  std::string members_json;
  std::optional<std::int64_t> can_manage;
  std::optional<std::string> audience_json;

  friend bool operator==(const CollectionRow&, const CollectionRow&) = default;
};

// The current row of `stmt`; a column of the wrong storage type is Storage
// with the same text as the copy row reader's.
StoreResult<CollectionRow> read_collection_row(const sql::Statement& stmt);

// Trimmed, ASCII letters lower-cased, then checked as a plain address:
// at most 254 bytes, a local part of 1 to 64 bytes of the usual symbols
// without leading, trailing or doubled ".", and domain labels of 1 to 63
// bytes of letters, digits and inner "-". "Invalid collection email" (400).
StoreResult<std::string> normalize_email(std::string_view address);

// The members to store: each address normalised, none repeated, none the
// owner's, each role "editor" or "viewer"; an empty list for a private
// collection, whose members are checked all the same. `owner` is normalised
// here too.
StoreResult<std::vector<model::CollectionMember>> checked_members(
    std::string_view visibility, const std::vector<model::CollectionMember>& members,
    const std::optional<std::string>& owner);

// None for a NULL column; a word outside the six is Corrupt.
StoreResult<std::optional<model::CollectionIcon>> icon_of(const std::optional<std::string>& word);

// Corrupt for an unknown colour or icon word, Json for unreadable members or
// audience.
StoreResult<model::Collection> to_collection(const CollectionRow& row);

// The row with this id, tombstones included, or none.
StoreResult<std::optional<CollectionRow>> find_collection(sql::Connection& conn,
                                                          std::string_view id);
// find_collection, with a missing or deleted row as "Collection not found" (404).
StoreResult<CollectionRow> find_live_collection(sql::Connection& conn, std::string_view id);
// Ids of the live copies whose collection_id is `id`, in select order.
StoreResult<std::vector<std::string>> live_members_of(sql::Connection& conn, std::string_view id);

}  // namespace tandrill::store
