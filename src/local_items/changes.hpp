#pragma once

// What a store call changed, as the "items_changed" events that tell every
// window's history list what to read again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local_items/items_error.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync.hpp"

namespace tandrill::shell {
class App;
}

namespace tandrill::local_items {

inline constexpr std::string_view kItemsChangedEvent = "items_changed";
// Above this many ids a list is announced as one reset: the page re-reads
// everything instead of receiving an unbounded payload.
inline constexpr std::size_t kMaxChangeIds = 200;

struct ItemsChange {
  enum class Kind { Upsert, Touch, Delete, Reset };
  Kind kind = Kind::Reset;
  std::vector<std::string> item_ids;  // empty for a reset

  static ItemsChange reset() { return ItemsChange{}; }
  // {"kind":"upsert","itemIds":[...]} or {"kind":"reset"}
  base::json::Value to_json() const;
  friend bool operator==(const ItemsChange&, const ItemsChange&) = default;
};

using Changes = std::vector<ItemsChange>;

// None for no ids, one record of `kind` for up to 200, one reset above.
Changes id_changes(ItemsChange::Kind kind, std::vector<std::string> ids);

// An operation's value with the changes it made, computed under the lock.
template <class T>
struct Ran {
  T value;
  Changes changes;
};

template <class T>
using RunResult = std::expected<Ran<T>, ItemsError>;

// The operation of items_delete: the number of copies deleted, with a delete
// record then a touch record (each judged by itself against the limit).
RunResult<std::uint64_t> delete_op(store::SqliteItemStore& store, model::DeleteArgs request);

// One reset when any collection changed (copies may have moved in or out of
// every view); otherwise upserts then deletes.
Changes remote_changes(store::RemoteChanges applied);

// Delivers one event to every window. The shell's emitter, or a recording
// one in tests.
using Emitter =
    std::function<std::expected<void, std::string>(shell::App& app, std::string_view event,
                                                   const base::json::Value& payload)>;
Emitter app_emitter();

// One "items_changed" per record, in order. A failed emit is logged and the
// rest still go out; the command's reply never depends on it.
void announce(const Emitter& emit, shell::App& app, Changes changes);

}  // namespace tandrill::local_items
