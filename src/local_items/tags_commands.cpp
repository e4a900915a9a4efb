#include "local_items/tags_commands.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/router.hpp"
#include "local_items/command_support.hpp"
#include "local_items/local_items.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/store/filter_options.hpp"

namespace tandrill::local_items {

namespace json = base::json;
using shell::Invocation;
using shell::Value;

namespace {

using Names = std::vector<std::string>;

// A store write with no result and the given changes on success.
template <class Op>
void run_write(Invocation inv, const Emitter& emit, Op op, Changes changes) {
  run_and_reply<std::nullptr_t>(
      std::move(inv), emit,
      [op = std::move(op), changes = std::move(changes)](store::SqliteItemStore& s) mutable
      -> RunResult<std::nullptr_t> {
        if (auto r = op(s); !r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<std::nullptr_t>{nullptr, std::move(changes)};
      },
      [](std::nullptr_t) { return Value(nullptr); });
}

template <class Op>
void run_names(Invocation inv, const Emitter& emit, Op op) {
  run_and_reply<Names>(
      std::move(inv), emit,
      [op = std::move(op)](store::SqliteItemStore& s) -> RunResult<Names> {
        auto r = op(s);
        if (!r) return std::unexpected(ItemsError::from(std::move(r.error())));
        return Ran<Names>{std::move(*r), {}};
      },
      [](const Names& names) {
        Value out = Value::array();
        for (const auto& n : names) out.push_back(Value(n));
        return out;
      });
}

Changes reset() { return Changes{ItemsChange::reset()}; }

// Attach and detach announce the copy whether or not its tag set changed:
// the page re-reads one copy, which is cheap, and never misses a change.
Changes touch(const std::string& id) { return id_changes(ItemsChange::Kind::Touch, {id}); }

void items_create_tag(Invocation inv, const Emitter& emit) {
  auto name = json::required_arg(inv.json(), "tagName", json::read_string);
  if (!name) return reject_args(inv, name.error());
  run_write(
      std::move(inv), emit, [name = std::move(*name)](store::SqliteItemStore& s) { return s.create_tag(name); },
      {});
}

void items_rename_tag(Invocation inv, const Emitter& emit) {
  auto from = json::required_arg(inv.json(), "from", json::read_string);
  if (!from) return reject_args(inv, from.error());
  auto to = json::required_arg(inv.json(), "to", json::read_string);
  if (!to) return reject_args(inv, to.error());
  run_write(
      std::move(inv), emit,
      [from = std::move(*from), to = std::move(*to)](store::SqliteItemStore& s) { return s.rename_tag(from, to); },
      reset());
}

void items_delete_tag(Invocation inv, const Emitter& emit) {
  auto name = json::required_arg(inv.json(), "tagName", json::read_string);
  if (!name) return reject_args(inv, name.error());
  run_write(
      std::move(inv), emit, [name = std::move(*name)](store::SqliteItemStore& s) { return s.delete_tag(name); },
      reset());
}

void items_attach_tag(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto name = json::required_arg(inv.json(), "tagName", json::read_string);
  if (!name) return reject_args(inv, name.error());
  auto changes = touch(*id);
  run_write(
      std::move(inv), emit,
      [id = std::move(*id), name = std::move(*name)](store::SqliteItemStore& s) { return s.attach_tag(id, name); },
      std::move(changes));
}

void items_detach_tag(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  auto name = json::required_arg(inv.json(), "tagName", json::read_string);
  if (!name) return reject_args(inv, name.error());
  auto changes = touch(*id);
  run_write(
      std::move(inv), emit,
      [id = std::move(*id), name = std::move(*name)](store::SqliteItemStore& s) { return s.detach_tag(id, name); },
      std::move(changes));
}

void items_item_tags(Invocation inv, const Emitter& emit) {
  auto id = json::required_arg(inv.json(), "itemId", json::read_string);
  if (!id) return reject_args(inv, id.error());
  run_names(std::move(inv), emit, [id = std::move(*id)](store::SqliteItemStore& s) { return s.item_tags(id); });
}

void items_list_tags(Invocation inv, const Emitter& emit) {
  run_names(std::move(inv), emit, [](store::SqliteItemStore& s) { return s.list_tags(); });
}

void items_get_filter_options(Invocation inv, const Emitter& emit) {
  auto request = model::filter_options_request_arg(inv.json(), "request");
  if (!request) return reject_args(inv, request.error());
  run_and_reply<model::FilterOptionsPage>(
      std::move(inv), emit,
      [request = std::move(*request)](store::SqliteItemStore& s) -> RunResult<model::FilterOptionsPage> {
        auto page = s.get_filter_options(request);
        if (!page) return std::unexpected(ItemsError::from(std::move(page.error())));
        return Ran<model::FilterOptionsPage>{std::move(*page), {}};
      },
      [](const model::FilterOptionsPage& page) { return model::filter_options_page_json(page); });
}

using TagHandler = void (*)(Invocation, const Emitter&);

constexpr std::pair<std::string_view, TagHandler> kHandlers[] = {
    {"items_attach_tag", items_attach_tag}, {"items_create_tag", items_create_tag},
    {"items_delete_tag", items_delete_tag}, {"items_detach_tag", items_detach_tag},
    {"items_get_filter_options", items_get_filter_options},
    {"items_item_tags", items_item_tags},   {"items_list_tags", items_list_tags},
    {"items_rename_tag", items_rename_tag},
};

}  // namespace

void register_tag_commands(commands::CommandRouter& router, Emitter emit) {
  auto shared = std::make_shared<const Emitter>(std::move(emit));
  for (const auto& [name, handler] : kHandlers)
    router.register_handler(name, [shared, handler](Invocation inv) { handler(std::move(inv), *shared); });
}

}  // namespace tandrill::local_items
