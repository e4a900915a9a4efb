/*
 * Turns the ids affected by a store call into change records and sends them out as events.
 * delete_op and remote_changes build their records through id_changes, which applies the id limit,
 * and announce turns each record into JSON for the emitter.
 */
#include "local_items/changes.hpp"

#include "tandrill/base/log.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/store/delete.hpp"

namespace tandrill::local_items {

namespace {

const base::log::Logger kLog{"tandrill::local_items"};

std::string_view kind_word(ItemsChange::Kind kind) {
  switch (kind) {
    case ItemsChange::Kind::Upsert: return "upsert";
    case ItemsChange::Kind::Touch: return "touch";
    case ItemsChange::Kind::Delete: return "delete";
    case ItemsChange::Kind::Reset: return "reset";
  }
  // Reached only by a value outside the enumeration; a reset is the widest answer.
  return "reset";
}

}  // namespace

base::json::Value ItemsChange::to_json() const {
  base::json::Value out = base::json::Value::object();
  out["kind"] = kind_word(kind);
  if (kind != Kind::Reset) out["itemIds"] = item_ids;
  return out;
}

Changes id_changes(ItemsChange::Kind kind, std::vector<std::string> ids) {
  if (ids.empty()) return {};
  // 200 ids still go out as a list, while 201 become one reset without ids.
  if (ids.size() > kMaxChangeIds) return {ItemsChange::reset()};
  return {ItemsChange{kind, std::move(ids)}};
}

RunResult<std::uint64_t> delete_op(store::SqliteItemStore& store, model::DeleteArgs request) {
  auto result = store.delete_with_changes(request);
  if (!result) return std::unexpected(ItemsError::from(std::move(result.error())));
  // Counted before the ids are moved away, so the number stays exact even when the record becomes
  // a reset.
  const std::uint64_t count = result->deleted.size();
  Changes changes = id_changes(ItemsChange::Kind::Delete, std::move(result->deleted));
  // With 150 deleted and 201 touched, the result is a delete record followed by a reset.
  for (auto& c : id_changes(ItemsChange::Kind::Touch, std::move(result->touched)))
    changes.push_back(std::move(c));
  return Ran<std::uint64_t>{count, std::move(changes)};
}

Changes remote_changes(store::RemoteChanges applied) {
  // The ids are left out here because a reset already covers them.
  if (!applied.changed_collection_ids.empty()) return {ItemsChange::reset()};
  Changes changes = id_changes(ItemsChange::Kind::Upsert, std::move(applied.upserted_ids));
  for (auto& c : id_changes(ItemsChange::Kind::Delete, std::move(applied.deleted_ids)))
    changes.push_back(std::move(c));
  return changes;
}

Emitter app_emitter() {
  return [](shell::App& app, std::string_view event, const base::json::Value& payload) {
    return app.emit(event, payload);
  };
}

void announce(const Emitter& emit, shell::App& app, Changes changes) {
  for (const auto& change : changes) {
    // Calling an empty std::function would throw, so a missing emitter is turned into an ordinary
    // error and logged below.
    auto r = emit ? emit(app, kItemsChangedEvent, change.to_json())
                  : std::expected<void, std::string>(std::unexpected(std::string("no emitter")));
    if (!r) kLog.warn("Could not announce an item change: " + r.error());
  }
}

}  // namespace tandrill::local_items
