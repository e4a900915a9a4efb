#include "local_items/commands.hpp"

#include "commands/router.hpp"
#include "local_items/command_support.hpp"
#include "local_items/local_items.hpp"
#include "local_items/readers.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/store/delete.hpp"
#include "tandrill/store/model.hpp"

namespace tandrill::local_items {

namespace json = base::json;
using shell::Invocation;
using shell::Value;

namespace {

Value item_value(const model::Item& item) { return Value::parse(model::item_reply(item)); }

// The store call's result with no changes.
template <class T>
RunResult<T> unchanged(store::StoreResult<T> r) {
  if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
  return Ran<T>{std::move(*r), {}};
}

// ---------------------------------------------------------------------------

void items_create(Invocation inv, const Emitter& emit) {
  auto fields = json::required_arg(inv.json(), "item", read_create_item);
  if (!fields) return reject_args(inv, fields.error());
  auto item = store::NewItem::try_from(std::move(*fields));
  if (!item) return inv.reject(ItemsError::from(std::move(item.error())).to_json());
  const auto& flags = inv.app().state<state::AppState>();
  if (!source_allowed(item->item_source, flags.clipboard_integration_enabled.load(std::memory_order_relaxed),
                      flags.source_attribution_enabled.load(std::memory_order_relaxed)))
    return inv.reject(ItemsError::rejected(400, "Invalid item source").to_json());
  run_and_reply<model::Item>(
      std::move(inv), emit,
      [item = std::move(*item)](store::SqliteItemStore& s) mutable -> RunResult<model::Item> {
        auto stored = s.create_item(std::move(item));
        if (!stored) return std::unexpected(ItemsError::from(std::move(stored.error())));
        auto changes = id_changes(ItemsChange::Kind::Upsert, {stored->id});
        return Ran<model::Item>{std::move(*stored), std::move(changes)};
      },
      item_value);
}

void items_update(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto text = json::required_arg(inv.json(), "text", json::read_string);
  if (!text) return reject_args(inv, text.error());
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [id = std::move(*id), text = std::move(*text)](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        if (auto r = s.update_item(id, text); !r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::nullptr_t>{nullptr, id_changes(ItemsChange::Kind::Upsert, {id})};
      },
      [](std::nullptr_t) { return Value(nullptr); });
}

void items_patch(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto text = json::required_arg(inv.json(), "text", json::read_string);
  if (!text) return reject_args(inv, text.error());
  auto expected = json::optional_arg(inv.json(), "expectedText", json::read_string);
  if (!expected) return reject_args(inv, expected.error());
  run_and_reply<model::Item>(
      std::move(inv), emit,
      [id = std::move(*id), text = std::move(*text),
       expected = std::move(*expected)](store::SqliteItemStore& s) -> RunResult<model::Item> {
        auto r = expected ? s.patch_item_if_text(id, text, *expected) : s.patch_item(id, text);
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<model::Item>{std::move(*r), id_changes(ItemsChange::Kind::Upsert, {id})};
      },
      item_value);
}

void items_apply_ai_enrichment(Invocation inv, const Emitter& emit) {
  auto input = json::required_arg(inv.json(), "input", read_ai_enrichment_input);
  if (!input) return reject_args(inv, input.error());
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [input = std::move(*input)](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        auto changed = s.apply_ai_enrichment(input);
        if (!changed) return std::unexpected(ItemsError::from(std::move(changed.error())));
        Changes changes;
        if (*changed) changes = id_changes(ItemsChange::Kind::Upsert, {input.item_id});
        return Ran<std::nullptr_t>{nullptr, std::move(changes)};
      },
      [](std::nullptr_t) { return Value(nullptr); });
}

void items_delete(Invocation inv, const Emitter& emit) {
  auto request = model::delete_args_arg(inv.json(), "request");
  if (!request) return reject_args(inv, request.error());
  run_and_reply<std::uint64_t>(
      std::move(inv), emit,
      [request = std::move(*request)](store::SqliteItemStore& s) mutable {
        return delete_op(s, std::move(request));
      },
      [](std::uint64_t n) { return Value(n); });
}

// ---------------------------------------------------------------------------
// Reads: never a change.

void items_get_item(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  run_and_reply<model::Item>(
      std::move(inv), emit,
      [id = std::move(*id)](store::SqliteItemStore& s) { return unchanged(s.get_item(id)); }, item_value);
}

void items_get_page(Invocation inv, const Emitter& emit) {
  auto request = model::page_request_arg(inv.json(), "request");
  if (!request) return reject_args(inv, request.error());
  auto filter = model::items_filter_arg(inv.json(), "filter");
  if (!filter) return reject_args(inv, filter.error());
  run_and_reply<model::ItemsPage>(
      std::move(inv), emit,
      [request = std::move(*request), filter = std::move(*filter)](store::SqliteItemStore& s) {
        return unchanged(s.get_items_page(filter, request));
      },
      [](const model::ItemsPage& page) { return Value::parse(model::items_page_reply(page)); });
}

void items_get_total(Invocation inv, const Emitter& emit) {
  auto filter = model::items_filter_arg(inv.json(), "filter");
  if (!filter) return reject_args(inv, filter.error());
  run_and_reply<std::uint64_t>(
      std::move(inv), emit,
      [filter = std::move(*filter)](store::SqliteItemStore& s) { return unchanged(s.get_items_total(filter)); },
      [](std::uint64_t n) { return Value(n); });
}

void items_get_earliest(Invocation inv, const Emitter& emit) {
  run_and_reply<std::optional<std::string>>(
      std::move(inv), emit, [](store::SqliteItemStore& s) { return unchanged(s.get_earliest_created_at()); },
      [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(nullptr); });
}

void items_arrival_mark(Invocation inv, const Emitter& emit) {
  run_and_reply<std::uint64_t>(
      std::move(inv), emit, [](store::SqliteItemStore& s) { return unchanged(s.arrival_mark()); },
      [](std::uint64_t n) { return Value(n); });
}

void items_count_hidden_arrivals(Invocation inv, const Emitter& emit) {
  auto filter = model::items_filter_arg(inv.json(), "filter");
  if (!filter) return reject_args(inv, filter.error());
  auto since = json::required_arg(inv.json(), "since", json::read_u64);
  if (!since) return reject_args(inv, since.error());
  run_and_reply<std::uint64_t>(
      std::move(inv), emit,
      [filter = std::move(*filter), since = *since](store::SqliteItemStore& s) {
        return unchanged(s.count_hidden_arrivals(filter, since));
      },
      [](std::uint64_t n) { return Value(n); });
}

using ItemHandler = void (*)(Invocation, const Emitter&);

constexpr std::pair<std::string_view, ItemHandler> kHandlers[] = {
    {"items_apply_ai_enrichment", items_apply_ai_enrichment},
    {"items_arrival_mark", items_arrival_mark},
    {"items_count_hidden_arrivals", items_count_hidden_arrivals},
    {"items_create", items_create},
    {"items_delete", items_delete},
    {"items_get_earliest", items_get_earliest},
    {"items_get_item", items_get_item},
    {"items_get_page", items_get_page},
    {"items_get_total", items_get_total},
    {"items_patch", items_patch},
    {"items_update", items_update},
};

}  // namespace

bool source_allowed(const std::optional<item_source::ItemSource>& source, bool integration,
                    bool attribution) {
  if (!source || source->basis != item_source::ItemSourceBasis::Observed) return true;
  if (!(integration && attribution)) return false;
  for (const auto& node : source->path)
    if (node.kind != "app") return false;
  return true;
}

void register_item_commands(commands::CommandRouter& router, Emitter emit) {
  auto shared = std::make_shared<const Emitter>(std::move(emit));
  for (const auto& [name, handler] : kHandlers)
    router.register_handler(name, [shared, handler](Invocation inv) { handler(std::move(inv), *shared); });
}

}  // namespace tandrill::local_items
