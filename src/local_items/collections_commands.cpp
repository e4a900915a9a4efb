#include "local_items/collections_commands.hpp"

#include "commands/router.hpp"
#include "local_items/command_support.hpp"
#include "local_items/local_items.hpp"
#include "local_items/readers.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/store/model_collection.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::local_items {

namespace json = base::json;
using shell::Invocation;
using shell::Value;

namespace {

// A collection change is announced as one reset, however many copies it
// touched: the page re-reads its tabs and its list.
RunResult<model::Collection> reset_after(store::StoreResult<model::Collection> r) {
  if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
  return Ran<model::Collection>{std::move(*r), {ItemsChange::reset()}};
}

Value collection_value(const model::Collection& c) { return Value::parse(model::collection_to_json(c)); }

void items_create_collection(Invocation inv, const Emitter& emit) {
  auto request = json::required_arg(inv.json(), "request", read_create_collection_request);
  if (!request) return reject_args(inv, request.error());
  run_and_reply<model::Collection>(
      std::move(inv), emit,
      [request = std::move(*request)](store::SqliteItemStore& s) mutable {
        const std::string id = request.id;
        return reset_after(s.create_collection_with_settings(id, std::move(request).settings()));
      },
      collection_value);
}

void items_update_collection(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "id", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto settings = model::collection_settings_arg(inv.json(), "settings");
  if (!settings) return reject_args(inv, settings.error());
  run_and_reply<model::Collection>(
      std::move(inv), emit,
      [id = std::move(*id), settings = std::move(*settings)](store::SqliteItemStore& s) {
        return reset_after(s.update_collection(id, settings));
      },
      collection_value);
}

void items_rename_collection(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "id", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto name = json::required_arg(inv.json(), "name", json::read_string);
  if (!name) return reject_args(inv, name.error());
  run_and_reply<model::Collection>(
      std::move(inv), emit,
      [id = std::move(*id), name = std::move(*name)](store::SqliteItemStore& s) {
        return reset_after(s.rename_collection(id, name));
      },
      collection_value);
}

void items_delete_collection(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "id", json::read_string);
  if (!id) return reject_args(inv, id.error());
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [id = std::move(*id)](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        // Sent even when the collection held no copies: its tab is gone.
        if (auto r = s.delete_collection(id); !r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::nullptr_t>{nullptr, {ItemsChange::reset()}};
      },
      [](std::nullptr_t) { return Value(nullptr); });
}

void items_list_collections(Invocation inv, const Emitter& emit) {
  run_and_reply<std::vector<model::Collection>>(
      std::move(inv), emit,
      [](store::SqliteItemStore& s) -> RunResult<std::vector<model::Collection>> {
        auto r = s.list_collections();
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::vector<model::Collection>>{std::move(*r), {}};
      },
      [](const std::vector<model::Collection>& list) { return Value::parse(model::collections_to_json(list)); });
}

void items_move_items(Invocation inv, const Emitter& emit) {
  auto request = model::move_items_args_arg(inv.json(), "request");
  if (!request) return reject_args(inv, request.error());
  run_and_reply<model::MoveItemsResult>(
      std::move(inv), emit,
      [request = std::move(*request)](store::SqliteItemStore& s) -> RunResult<model::MoveItemsResult> {
        auto r = s.move_items(request);
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        std::vector<std::string> ids;
        ids.reserve(r->moved.size());
        for (const auto& m : r->moved) ids.push_back(m.item_id);
        auto changes = id_changes(ItemsChange::Kind::Touch, std::move(ids));
        return Ran<model::MoveItemsResult>{std::move(*r), std::move(changes)};
      },
      [](const model::MoveItemsResult& r) { return Value::parse(model::move_items_result_to_json(r)); });
}

using CollectionHandler = void (*)(Invocation, const Emitter&);

constexpr std::pair<std::string_view, CollectionHandler> kHandlers[] = {
    {"items_create_collection", items_create_collection},
    {"items_delete_collection", items_delete_collection},
    {"items_list_collections", items_list_collections},
    {"items_move_items", items_move_items},
    {"items_rename_collection", items_rename_collection},
    {"items_update_collection", items_update_collection},
};

}  // namespace

void register_collection_commands(commands::CommandRouter& router, Emitter emit) {
  auto shared = std::make_shared<const Emitter>(std::move(emit));
  for (const auto& [name, handler] : kHandlers)
    router.register_handler(name, [shared, handler](Invocation inv) { handler(std::move(inv), *shared); });
}

}  // namespace tandrill::local_items
