#include "local_items/sync_commands.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "commands/router.hpp"
#include "local_items/command_support.hpp"
#include "local_items/local_items.hpp"
#include "local_items/readers.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/store/model_collection.hpp"
#include "tandrill/store/model_json.hpp"
#include "tandrill/store/model_sync.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync.hpp"

namespace tandrill::local_items {

namespace json = base::json;
using shell::Invocation;
using shell::Value;

namespace {

std::mutex hook_mutex;
std::function<void(store::SqliteItemStore&)> job_hook;

void run_hook(store::SqliteItemStore& s) {
  std::function<void(store::SqliteItemStore&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = job_hook;
  }
  if (hook) hook(s);
}

// Start-up registers the store before any command can run; a router without
// it answers as the shell does for state it does not manage.
bool has_items(Invocation& inv) {
  if (inv.app().try_state<LocalItems>()) return true;
  reject_args(inv, "state not managed: LocalItems");
  return false;
}

// One store call with no changes to announce.
template <class T, class Call>
auto quiet(Call call) {
  return [call = std::move(call)](store::SqliteItemStore& s) mutable -> RunResult<T> {
    run_hook(s);
    auto r = call(s);
    if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
    if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
      return Ran<T>{nullptr, {}};
    } else {
      return Ran<T>{std::move(*r), {}};
    }
  };
}

Value null_reply(std::nullptr_t) { return Value(nullptr); }

void items_sync_set_state(Invocation inv, const Emitter& emit) {
  auto key = json::required_arg(inv.json(), "key", json::read_string);
  if (!key) return reject_args(inv, key.error());
  auto value = json::optional_arg(inv.json(), "value", json::read_string);
  if (!value) return reject_args(inv, value.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [key = std::move(*key), value = std::move(*value)](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        run_hook(s);
        auto k = sync_key(key);
        if (!k) return std::unexpected(std::move(k.error()));
        if (auto r = s.set_sync_state(*k, value); !r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::nullptr_t>{nullptr, {}};
      },
      null_reply);
}

void items_sync_get_state(Invocation inv, const Emitter& emit) {
  auto key = json::required_arg(inv.json(), "key", json::read_string);
  if (!key) return reject_args(inv, key.error());
  if (!has_items(inv)) return;
  using Out = std::optional<std::string>;
  run_and_reply<Out>(
      std::move(inv), emit,
      [key = std::move(*key)](store::SqliteItemStore& s) -> RunResult<Out> {
        run_hook(s);
        auto k = sync_key(key);
        if (!k) return std::unexpected(std::move(k.error()));
        auto r = s.get_sync_state(*k);
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<Out>{std::move(*r), {}};
      },
      [](const Out& v) { return v ? Value(*v) : Value(nullptr); });
}

void items_sync_apply_remote(Invocation inv, const Emitter& emit) {
  auto snapshots = model::item_snapshots_arg(inv.json(), "snapshots");
  if (!snapshots) return reject_args(inv, snapshots.error());
  auto collections = model::collection_snapshots_arg(inv.json(), "collections");
  if (!collections) return reject_args(inv, collections.error());
  auto removed = json::required_arg(inv.json(), "removedCollections", model::read_strings);
  if (!removed) return reject_args(inv, removed.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [snapshots = std::move(*snapshots), collections = std::move(*collections),
       removed = std::move(*removed)](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        run_hook(s);
        auto r = s.apply_remote_with_removals(snapshots, collections, removed);
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::nullptr_t>{nullptr, remote_changes(std::move(*r))};
      },
      null_reply);
}

void items_sync_changes_since(Invocation inv, const Emitter& emit) {
  auto after = json::optional_arg(inv.json(), "after", json::read_string);
  if (!after) return reject_args(inv, after.error());
  auto limit = json::required_arg(inv.json(), "limit", json::read_i64);
  if (!limit) return reject_args(inv, limit.error());
  if (!has_items(inv)) return;
  run_and_reply<model::ChangesPage>(
      std::move(inv), emit,
      quiet<model::ChangesPage>([after = std::move(*after), limit = *limit](store::SqliteItemStore& s) {
        return s.changes_since(after, limit);
      }),
      [](const model::ChangesPage& page) { return Value::parse(model::changes_page_reply(page)); });
}

void items_sync_reset_all(Invocation inv, const Emitter& emit) {
  auto preserve = json::required_arg(inv.json(), "preserveRecovery", json::read_bool);
  if (!preserve) return reject_args(inv, preserve.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [preserve = *preserve](store::SqliteItemStore& s) -> RunResult<std::nullptr_t> {
        run_hook(s);
        if (auto r = s.reset_all_preserving_recovery(preserve); !r)
          return std::unexpected(ItemsError::from(std::move(r.error())));
        // The whole history went: every view reads again.
        return Ran<std::nullptr_t>{nullptr, {ItemsChange::reset()}};
      },
      null_reply);
}

void items_sync_discard_rejected(Invocation inv, const Emitter& emit) {
  auto ids = json::required_arg(inv.json(), "itemIds", model::read_strings);
  if (!ids) return reject_args(inv, ids.error());
  auto expected = json::optional_arg(inv.json(), "expectedUserId", json::read_string);
  if (!expected) return reject_args(inv, expected.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      quiet<std::nullptr_t>([ids = std::move(*ids), expected = std::move(*expected)](store::SqliteItemStore& s) {
        return s.discard_rejected_for_user(ids, expected);
      }),
      null_reply);
}

void items_sync_list_rejected(Invocation inv, const Emitter& emit) {
  if (!has_items(inv)) return;
  using Out = std::vector<model::RejectedSyncItem>;
  run_and_reply<Out>(
      std::move(inv), emit, quiet<Out>([](store::SqliteItemStore& s) { return s.list_rejected(); }),
      [](const Out& list) { return Value::parse(model::rejected_sync_items_reply(list)); });
}

void items_sync_record_rejected(Invocation inv, const Emitter& emit) {
  auto entries = model::rejected_sync_inputs_arg(inv.json(), "entries");
  if (!entries) return reject_args(inv, entries.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      quiet<std::nullptr_t>(
          [entries = std::move(*entries)](store::SqliteItemStore& s) { return s.record_rejected(entries); }),
      null_reply);
}

void items_sync_set_asset_keys(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto keys = json::required_arg(inv.json(), "keys", model::read_asset_keys);
  if (!keys) return reject_args(inv, keys.error());
  if (!has_items(inv)) return;
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      quiet<std::nullptr_t>([id = std::move(*id), keys = std::move(*keys)](store::SqliteItemStore& s) {
        return s.set_asset_keys(id, keys);
      }),
      null_reply);
}

using SyncHandler = void (*)(Invocation, const Emitter&);

constexpr std::pair<std::string_view, SyncHandler> kHandlers[] = {
    {"items_sync_apply_remote", items_sync_apply_remote},
    {"items_sync_changes_since", items_sync_changes_since},
    {"items_sync_discard_rejected", items_sync_discard_rejected},
    {"items_sync_get_state", items_sync_get_state},
    {"items_sync_list_rejected", items_sync_list_rejected},
    {"items_sync_record_rejected", items_sync_record_rejected},
    {"items_sync_reset_all", items_sync_reset_all},
    {"items_sync_set_asset_keys", items_sync_set_asset_keys},
    {"items_sync_set_state", items_sync_set_state},
};

}  // namespace

void register_sync_commands(commands::CommandRouter& router, Emitter emit) {
  auto shared = std::make_shared<const Emitter>(std::move(emit));
  for (const auto& [name, handler] : kHandlers)
    router.register_handler(name, [shared, handler](Invocation inv) { handler(std::move(inv), *shared); });
}

void set_sync_job_hook_for_testing(std::function<void(store::SqliteItemStore&)> hook) {
  std::lock_guard lock(hook_mutex);
  job_hook = std::move(hook);
}

}  // namespace tandrill::local_items
