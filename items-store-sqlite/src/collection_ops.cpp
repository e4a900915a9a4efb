/*
 * Creates, changes, deletes and lists collections, and moves items between them. The writing calls
 * check their arguments, read the clock, open an immediate transaction, look at the stored
 * collection rows and only then draw revs and write, so permission checks and writes see the same
 * state. Errors return before the commit. Create and update end by reading the row back and
 * converting it, while delete and move return what happened to the items. Both item paths give
 * every changed item a rev of its own.
 */
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tandrill/store/collections.hpp"
#include "tandrill/store/delete.hpp"
#include "tandrill/store/filter_check.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/validate.hpp"

#include "sync_support.hpp"

namespace tandrill::store {

namespace {

StoreError invalid_collection() { return StoreError::invalid(400, "Invalid collection"); }
StoreError not_found() { return StoreError::invalid(404, "Collection not found"); }

using sync_detail::bound_account;

// The target of a move, checked again for every copy of the call: a missing
// or deleted collection is 404, one the local account may only view is 403.
StoreResult<void> require_target(sql::Connection& conn, std::string_view target) {
  // The result has two layers: the outer one fails when the query fails, the inner one is empty
  // when no row has this id. Both must be tested before the row is used.
  auto row = find_collection(conn, target);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || (*row)->deleted_at) return std::unexpected(not_found());
  // Listing the roles that may write means that any other stored word, not just a viewer's, is
  // refused.
  if ((*row)->role != "owner" && (*row)->role != "editor") {
    return std::unexpected(StoreError::invalid(403, "Collection is read-only"));
  }
  return {};
}

// Only the owner may take a copy out of a collection.
StoreResult<void> require_leave(sql::Connection& conn, std::string_view current) {
  // An editor passes require_target but not this check: such an account can move items into a
  // shared collection, yet not out of it.
  auto row = find_collection(conn, current);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || (*row)->deleted_at) return std::unexpected(not_found());
  if ((*row)->role != "owner") {
    return std::unexpected(StoreError::invalid(
        403, "Only the collection owner can move a shared copy; copy it out instead"));
  }
  return {};
}

// The written row as the caller sees it, converted before the commit: a row
// that does not read back (a stored colour or icon word outside the sets)
// fails the call inside its transaction, so nothing of it is left behind.
StoreResult<model::Collection> read_back_and_commit(sql::Connection& conn, sql::Transaction& tx,
                                                    std::string_view id) {
  // This runs on the connection that holds the open transaction, so it sees the row just written
  // although nothing is committed yet.
  auto row = find_live_collection(conn, id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto out = to_collection(*row);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto c = tx.commit(); !c) return std::unexpected(c.error());
  return out;
}

}  // namespace

StoreResult<model::Collection> SqliteItemStore::create_collection_with_settings(
    std::string_view id, const model::CollectionSettings& settings) {
  if (!validate::is_item_id(id)) return std::unexpected(invalid_collection());
  // A missing name is checked as an empty string, so leaving it out and sending an empty one get
  // the same answer.
  auto name = validate::check_collection_name(settings.name.value_or(""));
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<std::string> owner_email;
  if (settings.owner_email) {
    auto normal = normalize_email(*settings.owner_email);
    if (!normal) return std::unexpected(std::move(normal.error()));
    owner_email = std::move(*normal);
  }
  const std::string visibility = settings.visibility.value_or(model::private_visibility());
  // A missing list counts as an empty one. For a private collection the list is still checked,
  // then comes back empty, so what is stored depends on the visibility chosen just above.
  auto members = checked_members(visibility, settings.members.value_or(std::vector<model::CollectionMember>{}),
                                 owner_email);
  if (!members) return std::unexpected(std::move(members.error()));

  // One reading serves created_at, updated_at and the rev, so a new row starts with equal times.
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // This lookup also finds deleted rows. A deleted collection keeps its row, so its id stays taken
  // and a second create with that id answers 409.
  auto existing = find_collection(conn_, id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return std::unexpected(StoreError::invalid(409, "Collection already exists"));
  auto owner_id = bound_account(conn_);
  if (!owner_id) return std::unexpected(std::move(owner_id.error()));
  auto rev = rev_clock_.next_rev(conn_, now);
  if (!rev) return std::unexpected(std::move(rev.error()));

  // The default is written out as a word. Rows whose color is NULL show the same colour, because
  // to_collection falls back to Violet as well.
  const model::CollectionColor color = settings.color.value_or(model::CollectionColor::Violet);
  std::optional<std::string> icon;
  if (settings.icon) icon = std::string(settings.icon->word());
  // Eleven columns are filled from ten parameters, since ?4 is used for both times. The bind
  // numbers below must follow this text.
  auto insert = sql::Statement::prepare(
      conn_,
      "INSERT INTO collections (id, name, color, created_at, updated_at, rev, icon, owner_id, "
      "owner_email, visibility, members_json) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  // The first bind that fails stays in r and skips the rest, including run, so a half-bound
  // statement is not executed.
  StoreResult<void> r = insert->bind_text(1, id);
  if (r) r = insert->bind_text(2, *name);
  if (r) r = insert->bind_text(3, color.word());
  if (r) r = insert->bind_int64(4, now);
  if (r) r = insert->bind_text(5, *rev);
  if (r) r = insert->bind_optional_text(6, icon);
  if (r) r = insert->bind_optional_text(7, *owner_id);
  if (r) r = insert->bind_optional_text(8, owner_email);
  if (r) r = insert->bind_text(9, visibility);
  if (r) r = insert->bind_text(10, model::collection_members_to_json(*members));
  if (r) r = insert->run();
  if (!r) return std::unexpected(r.error());

  return read_back_and_commit(conn_, *tx, id);
}

// Settings that are absent keep their stored value. The merged result is checked and then written
// as a whole, so the statement is the same whichever settings were given.
StoreResult<model::Collection> SqliteItemStore::update_collection(
    std::string_view id, const model::CollectionSettings& settings) {
  if (!validate::is_item_id(id)) return std::unexpected(invalid_collection());
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto found = find_collection(conn_, id);
  if (!found) return std::unexpected(std::move(found.error()));
  // A collection the local account does not own is hidden from changes, and
  // that answer comes before anything about the settings.
  if (!*found || (*found)->deleted_at || (*found)->role != "owner") {
    return std::unexpected(not_found());
  }
  // This refers into found, which must stay alive and unmoved while the stored values are used
  // below.
  CollectionRow& stored = **found;

  std::string name = stored.name;
  if (settings.name) {
    auto checked = validate::check_collection_name(*settings.name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    name = std::move(*checked);
  }
  // The owner email can be replaced here but not cleared: an empty address has no '@' and is
  // refused by normalize_email.
  std::optional<std::string> owner_email = stored.owner_email;
  if (settings.owner_email) {
    auto normal = normalize_email(*settings.owner_email);
    if (!normal) return std::unexpected(std::move(normal.error()));
    owner_email = std::move(*normal);
  }
  const std::string visibility = settings.visibility.value_or(stored.visibility);
  std::vector<model::CollectionMember> given;
  // Stored members go through the check again even when the caller sends none, because the other
  // settings can affect them. If the new owner email equals a stored member's address, the update
  // fails with 400, and a change to private visibility empties the list.
  if (settings.members) {
    given = *settings.members;
  } else {
    auto parsed = model::collection_members_from_json(stored.members_json);
    if (!parsed) return std::unexpected(StoreError::json(parsed.error().to_string()));
    given = std::move(*parsed);
  }
  auto members = checked_members(visibility, given, owner_email);
  if (!members) return std::unexpected(std::move(members.error()));
  // Unlike create, this applies no default: a stored NULL color stays NULL unless the caller
  // chooses one.
  std::optional<std::string> color = stored.color;
  if (settings.color) color = std::string(settings.color->word());
  std::optional<std::string> icon = stored.icon;
  if (settings.icon) icon = std::string(settings.icon->word());

  // The rev is drawn only after the merged settings have passed, inside the transaction that
  // stores it.
  auto rev = rev_clock_.next_rev(conn_, now);
  if (!rev) return std::unexpected(std::move(rev.error()));
  // The statement leaves created_at and owner_id alone; no setting handled here reaches them.
  auto update = sql::Statement::prepare(
      conn_,
      "UPDATE collections SET name = ?1, color = ?2, icon = ?3, owner_email = ?4, visibility = ?5, "
      "members_json = ?6, updated_at = ?7, rev = ?8 WHERE id = ?9");
  if (!update) return std::unexpected(std::move(update.error()));
  StoreResult<void> r = update->bind_text(1, name);
  if (r) r = update->bind_optional_text(2, color);
  if (r) r = update->bind_optional_text(3, icon);
  if (r) r = update->bind_optional_text(4, owner_email);
  if (r) r = update->bind_text(5, visibility);
  if (r) r = update->bind_text(6, model::collection_members_to_json(*members));
  if (r) r = update->bind_int64(7, now);
  if (r) r = update->bind_text(8, *rev);
  if (r) r = update->bind_text(9, id);
  if (r) r = update->run();
  if (!r) return std::unexpected(r.error());

  return read_back_and_commit(conn_, *tx, id);
}

// Only the name is set, so update_collection keeps the other values. Its rules still apply: the
// caller must own the collection, and the stored members are checked again, so a rename can fail
// because of them.
StoreResult<model::Collection> SqliteItemStore::rename_collection(std::string_view id,
                                                                  std::string_view name) {
  model::CollectionSettings settings;
  settings.name = std::string(name);
  return update_collection(id, settings);
}

// Marks the collection as deleted and takes its live items out of it, in one transaction. The ids
// of those items are returned; they are not deleted themselves.
StoreResult<std::vector<std::string>> SqliteItemStore::delete_collection(std::string_view id) {
  if (!validate::is_item_id(id)) return std::unexpected(invalid_collection());
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto found = find_collection(conn_, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || (*found)->deleted_at || (*found)->role != "owner") {
    return std::unexpected(not_found());
  }
  // The list has to be read before the items are released: once collection_id is NULL, the same
  // query would find nothing. Deleted items are not in it and keep their old collection_id.
  auto members = live_members_of(conn_, id);
  if (!members) return std::unexpected(std::move(members.error()));

  auto rev = rev_clock_.next_rev(conn_, now);
  if (!rev) return std::unexpected(std::move(rev.error()));
  // The row remains as a tombstone with a new rev, and updated_at keeps its old value. Lookups
  // that test deleted_at then treat the collection as missing.
  auto tombstone =
      sql::Statement::prepare(conn_, "UPDATE collections SET deleted_at = ?1, rev = ?2 WHERE id = ?3");
  if (!tombstone) return std::unexpected(std::move(tombstone.error()));
  StoreResult<void> r = tombstone->bind_int64(1, now);
  if (r) r = tombstone->bind_text(2, *rev);
  if (r) r = tombstone->bind_text(3, id);
  if (r) r = tombstone->run();
  if (!r) return std::unexpected(r.error());

  auto release =
      sql::Statement::prepare(conn_, "UPDATE items SET collection_id = NULL, rev = ?1 WHERE id = ?2");
  if (!release) return std::unexpected(std::move(release.error()));
  // One rev is drawn for each member, and the loop pairs them by index: member 0 gets rev 0,
  // member 1 gets rev 1. With no members the loop does not run, and the tombstone alone is
  // committed.
  auto item_revs = rev_clock_.next_revs(conn_, now, members->size());
  if (!item_revs) return std::unexpected(std::move(item_revs.error()));
  for (std::size_t k = 0; k < members->size(); ++k) {
    const std::string& item = (*members)[k];
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binds.
    release->reset();
    StoreResult<void> u = release->bind_text(1, (*item_revs)[k]);
    if (u) u = release->bind_text(2, item);
    if (u) u = release->run();
    if (!u) return std::unexpected(u.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return std::move(*members);
}

// Collections created in the same millisecond are ordered by id, which keeps the order stable
// between calls. A single row that cannot be read or converted fails the whole listing; it is not
// skipped.
StoreResult<std::vector<model::Collection>> SqliteItemStore::list_collections() {
  auto stmt = sql::Statement::prepare(conn_, "SELECT " + std::string(kCollectionColumns) +
                                                 " FROM collections WHERE deleted_at IS NULL "
                                                 "ORDER BY created_at, id");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<model::Collection> out;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto row = read_collection_row(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    auto collection = to_collection(*row);
    if (!collection) return std::unexpected(std::move(collection.error()));
    out.push_back(std::move(*collection));
  }
}

// Moves the selected items in one transaction and reports, for those that really changed place,
// the collection they came from. A refusal at any item returns before the commit, so the moves
// already made in the loop are not kept.
StoreResult<model::MoveItemsResult> SqliteItemStore::move_items(const model::MoveItemsArgs& request) {
  const std::string& target = request.collection_id;
  // The default collection is stored as NULL in collection_id, not as the id of a row. It
  // therefore skips the id check and require_target, and is bound as NULL further down.
  const bool to_default = target == model::kDefaultCollectionId;
  if (!to_default && !validate::is_item_id(target)) return std::unexpected(invalid_collection());
  if (auto r = check_selection(request.filter, request.excluded_item_ids); !r) {
    return std::unexpected(r.error());
  }

  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (!to_default) {
    if (auto r = require_target(conn_, target); !r) return std::unexpected(r.error());
  }
  // The selection is resolved by the function that deletion uses, so ids, exclusions and filter
  // are interpreted alike in both. Doing it inside the transaction keeps the chosen set in step
  // with the writes.
  model::DeleteArgs selection;
  selection.item_ids = request.item_ids;
  selection.excluded_item_ids = request.excluded_item_ids;
  selection.filter = request.filter;
  auto selected = delete_victims(conn_, selection);
  if (!selected) return std::unexpected(std::move(selected.error()));

  auto write = sql::Statement::prepare(
      conn_, "UPDATE items SET collection_id = ?1, rev = ?2 WHERE id = ?3");
  if (!write) return std::unexpected(std::move(write.error()));
  auto find = sql::Statement::prepare(
      conn_, "SELECT " + std::string(kItemColumns) + " FROM items i WHERE i.id = ?1 AND i.deleted_at IS NULL");
  if (!find) return std::unexpected(std::move(find.error()));
  // The checks read only collection rows, which nothing here changes: a
  // collection that may be left once may be left for every copy, and the
  // target checked above stays writable.
  std::unordered_set<std::string> leavable;
  // Revs are taken one at a time because the number of writes is not known yet: items skipped in
  // the loop use none.
  auto revs = rev_clock_.run(conn_, now);
  model::MoveItemsResult result;
  for (const auto& id : *selected) {
    find->reset();
    if (auto r = find->bind_text(1, id); !r) return std::unexpected(r.error());
    auto more = find->step();
    if (!more) return std::unexpected(std::move(more.error()));
    // An id without a live row is passed over silently and does not appear in the result.
    if (!*more) continue;
    auto row = read_row(*find);
    if (!row) return std::unexpected(std::move(row.error()));
    std::string current = std::move(row->effective_collection);
    // An item already in the target needs no owner check, draws no rev and is not reported. For
    // instance, a viewer's item in X passes when X is the target only if require_target accepted X
    // first.
    if (current == target) continue;
    // Leaving the default collection needs no permission. For others the first item pays for the
    // lookup: ten items from one collection cause one require_leave call, and nine find the id in
    // the set.
    if (current != model::kDefaultCollectionId && !leavable.contains(current)) {
      if (auto r = require_leave(conn_, current); !r) return std::unexpected(r.error());
      leavable.insert(current);
    }
    auto rev = revs.next();
    if (!rev) return std::unexpected(std::move(rev.error()));
    write->reset();
    StoreResult<void> r = to_default ? write->bind_null(1) : write->bind_text(1, target);
    if (r) r = write->bind_text(2, *rev);
    if (r) r = write->bind_text(3, id);
    if (r) r = write->run();
    if (!r) return std::unexpected(r.error());
    // The previous collection is moved into the result, so current must not be read after this.
    // The set above holds its own copy.
    result.moved.push_back({id, std::move(current)});
  }
  // The run has to be finished while the transaction is still open, and its failure stops the
  // commit.
  if (auto r = revs.finish(); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return result;
}

}  // namespace tandrill::store
