/*
 * Keeps tags, the links between tags and items, and the revisions of the items that carry them in
 * step. Attach, detach, delete and rename each open an immediate transaction, check that the
 * copies involved may be written, change the rows and give a new revision to the copies whose
 * links change. The commit is the last step, so an error on the way returns before it. Rename has
 * its own path, which relinks the carriers in bulk with the search triggers set aside.
 */
#include "tandrill/store/tags.hpp"

#include <sqlite3.h>

#include <utility>

#include "tandrill/store/delete.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/validate.hpp"
#include "tandrill/store/write_check.hpp"

namespace tandrill::store {

namespace {

StoreError no_name() { return StoreError::invalid(400, "A tag needs a name"); }
StoreError already_exists() { return StoreError::invalid(409, "Tag already exists"); }
StoreError not_found() { return StoreError::invalid(404, "Tag not found"); }

// Runs one write with text parameters and an optional trailing integer;
// gives how many rows it changed.
StoreResult<int> write(sql::Connection& conn, std::string_view sql,
                       std::initializer_list<std::string_view> texts,
                       std::optional<std::int64_t> trailing_int = std::nullopt) {
  // The texts take ?1 onward and the integer the next index: with {name} and now, name is ?1 and
  // now is ?2.
  auto stmt = sql::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int index = 1;
  for (auto t : texts) {
    if (auto r = stmt->bind_text(index++, t); !r) return std::unexpected(std::move(r.error()));
  }
  if (trailing_int) {
    if (auto r = stmt->bind_int64(index, *trailing_int); !r) return std::unexpected(r.error());
  }
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  // SQLite counts only rows changed directly by the latest INSERT, UPDATE or DELETE, not those
  // changed by triggers or cascades. An INSERT OR IGNORE that hits an existing row gives 0, which
  // attach_tag relies on. Read it before another write runs on this connection.
  return sqlite3_changes(conn.raw());
}

// The write check on every carrier, in order; the first failure wins.
StoreResult<std::vector<std::string>> writable_carriers(sql::Connection& conn, std::string_view name) {
  // The ids are collected in full first, so no read of item_tags is still under way when the
  // caller starts to change links.
  auto ids = tagged_item_ids(conn, name);
  if (!ids) return ids;
  for (const auto& id : *ids) {
    if (auto r = require_copy_write(conn, id); !r) return std::unexpected(std::move(r.error()));
  }
  return ids;
}

// Keeps a failed lookup apart from a missing tag: the first passes its own error on, the second
// becomes the 404.
StoreResult<void> require_tag(sql::Connection& conn, std::string_view name) {
  auto exists = tag_exists(conn, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(not_found());
  return {};
}

// The tag link triggers rebuild a copy's search document on every link
// change: twice per copy for a rename. They are set aside while the links
// change, in the same statements and order as with them, and each copy's
// document is then rebuilt once with the triggers' own statements; the
// triggers go back as they were.
constexpr std::string_view kLinkTriggers[] = {"item_search_tag_delete", "item_search_tag_insert"};

// Moves each id's link from one tag to the other and gives each a new revision. It needs the
// caller's open transaction: an error after the DROPs returns with the triggers still gone, and
// only a rollback brings them back. The target tag row must exist before the call.
StoreResult<void> relink_carriers(sql::Connection& conn, const RevClock& clock, const std::vector<std::string>& ids,
                                  std::string_view from, std::string_view to, std::int64_t now) {
  std::vector<std::pair<std::string, std::string>> triggers;
  for (std::string_view name : kLinkTriggers) {
    // The CREATE text has to be read before the DROP, which removes it from the schema; it is what
    // puts the trigger back at the end.
    auto statement = schema_statement(conn, "trigger", name);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (*statement) triggers.emplace_back(std::string(name), std::move(**statement));
  }
  // Rebuilding documents here stands in for both triggers; without one of
  // them the links change with whatever triggers there are.
  const bool set_aside = triggers.size() == std::size(kLinkTriggers);
  if (set_aside) {
    for (const auto& [name, statement] : triggers) {
      if (auto r = conn.exec("DROP TRIGGER \"" + name + "\""); !r) return r;
    }
  }
  auto unlink = sql::Statement::prepare(conn, "DELETE FROM item_tags WHERE item_id = ?1 AND tag = ?2");
  if (!unlink) return std::unexpected(std::move(unlink.error()));
  auto link = sql::Statement::prepare(conn, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)");
  if (!link) return std::unexpected(std::move(link.error()));
  auto drop_document = sql::Statement::prepare(
      conn, "DELETE FROM item_search WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = ?1)");
  if (!drop_document) return std::unexpected(std::move(drop_document.error()));
  auto add_document = sql::Statement::prepare(
      conn, "INSERT INTO item_search(rowid, document) SELECT rowid, document FROM item_search_documents "
            "WHERE item_id = ?1");
  if (!add_document) return std::unexpected(std::move(add_document.error()));
  auto bump_rev = sql::Statement::prepare(conn, "UPDATE items SET rev = ?1 WHERE id = ?2");
  if (!bump_rev) return std::unexpected(std::move(bump_rev.error()));
  const auto run = [](sql::Statement& stmt, std::string_view a, std::optional<std::string_view> b) {
    // SQLite refuses to bind on a statement that has been stepped and not reset, and these
    // statements are reused for each id.
    stmt.reset();
    StoreResult<void> r = stmt.bind_text(1, a);
    if (r && b) r = stmt.bind_text(2, *b);
    if (r) r = stmt.run();
    return r;
  };
  // One run of revisions serves the whole loop: next() for each copy, then finish() once after the
  // last. With no ids the loop is skipped and finish() still runs.
  auto revs = clock.run(conn, now);
  for (const auto& id : ids) {
    if (auto r = run(*unlink, id, from); !r) return r;
    if (auto r = run(*link, id, to); !r) return r;
    if (set_aside) {
      // Both statements follow the link change, so the rebuilt document is read with the new tag
      // in place. The old entry goes before the new one is inserted.
      if (auto r = run(*drop_document, id, std::nullopt); !r) return r;
      if (auto r = run(*add_document, id, std::nullopt); !r) return r;
    }
    auto rev = revs.next();
    if (!rev) return std::unexpected(std::move(rev.error()));
    if (auto r = run(*bump_rev, *rev, id); !r) return r;
  }
  if (auto r = revs.finish(); !r) return r;
  if (set_aside) {
    for (const auto& [name, statement] : triggers) {
      if (auto r = conn.exec(statement); !r) return r;
    }
  }
  return {};
}

}  // namespace

// SELECT EXISTS gives one row holding 0 or 1, so the answer is in the column and not in whether a
// row came back.
StoreResult<bool> tag_exists(sql::Connection& conn, std::string_view name) {
  auto stmt = sql::Statement::prepare(conn, "SELECT EXISTS (SELECT 1 FROM tags WHERE name = ?1)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, name); !r) return std::unexpected(r.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  return *more && stmt->column_int64(0) != 0;
}

// There is no ORDER BY, so the order of the ids is not fixed. A tag nobody carries, or one that
// does not exist, gives an empty list and no error.
StoreResult<std::vector<std::string>> tagged_item_ids(sql::Connection& conn, std::string_view name) {
  auto stmt = sql::Statement::prepare(conn, "SELECT item_id FROM item_tags WHERE tag = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, name); !r) return std::unexpected(r.error());
  std::vector<std::string> ids;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return ids;
    ids.push_back(stmt->column_text(0));
  }
}

// The row is looked up first because the write check needs its effective collection. The row is
// handed back so that a caller can use it without a second lookup; the tag operations here use
// only the error.
StoreResult<RawRow> require_copy_write(sql::Connection& conn, std::string_view item_id) {
  auto row = live_row(conn, item_id);
  if (!row) return row;
  if (auto r = require_item_write(conn, row->effective_collection); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return row;
}

// The name is stored as given, without trimming, so names that differ only in outer spaces count
// as different tags here.
StoreResult<void> SqliteItemStore::create_tag(std::string_view name) {
  if (name.empty()) return std::unexpected(no_name());
  auto exists = tag_exists(conn_, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return std::unexpected(already_exists());
  const std::int64_t now = clock_->now_ms();
  auto r = write(conn_, "INSERT INTO tags (name, created_at) VALUES (?1, ?2)", {name}, now);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Creates the tag on the way if it does not exist yet. The item is checked before the name, so an
// item that cannot be written gives its own error even when the name is empty too.
StoreResult<void> SqliteItemStore::attach_tag(std::string_view item_id, std::string_view name) {
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = require_copy_write(conn_, item_id); !r) return std::unexpected(std::move(r.error()));
  if (name.empty()) return std::unexpected(no_name());
  auto tag = write(conn_, "INSERT OR IGNORE INTO tags (name, created_at) VALUES (?1, ?2)", {name}, now);
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto link = write(conn_, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)", {item_id, name});
  if (!link) return std::unexpected(std::move(link.error()));
  // Attaching a tag the copy already has inserts no link, so its revision stays as it is and the
  // call still succeeds.
  if (*link > 0) {
    if (auto r = bump(conn_, *this, item_id, now); !r) return r;
  }
  return tx->commit();
}

// The name is not checked: an unknown or empty one matches no link unless such a link is stored,
// and the call then commits without a new revision. The tag row itself stays, even when its last
// link goes.
StoreResult<void> SqliteItemStore::detach_tag(std::string_view item_id, std::string_view name) {
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = require_copy_write(conn_, item_id); !r) return std::unexpected(std::move(r.error()));
  auto gone = write(conn_, "DELETE FROM item_tags WHERE item_id = ?1 AND tag = ?2", {item_id, name});
  if (!gone) return std::unexpected(std::move(gone.error()));
  if (*gone > 0) {
    if (auto r = bump(conn_, *this, item_id, now); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> SqliteItemStore::delete_tag(std::string_view name) {
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = require_tag(conn_, name); !r) return r;
  // The carriers must be read before the tag row is deleted, since the cascade takes the links
  // that identify them. One carrier that may not be written stops the whole delete.
  auto ids = writable_carriers(conn_, name);
  if (!ids) return std::unexpected(std::move(ids.error()));
  for (const auto& id : *ids) {
    if (auto r = bump(conn_, *this, id, now); !r) return r;
  }
  // The links go by the cascade, and with them the copies' search entries.
  if (auto r = write(conn_, "DELETE FROM tags WHERE name = ?1", {name}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return tx->commit();
}

// Works by adding a second tag row, moving the links to it and deleting the first. Errors come in
// a fixed order: a missing source tag gives 404, then an empty target 400, then a taken target
// 409.
StoreResult<void> SqliteItemStore::rename_tag(std::string_view from, std::string_view to) {
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = require_tag(conn_, from); !r) return r;
  if (to.empty()) return std::unexpected(no_name());
  auto taken = tag_exists(conn_, to);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // Never a merge: renaming onto any existing name, its own included, is refused.
  if (*taken) return std::unexpected(already_exists());
  // All carriers are checked before the first write, so a refused copy ends the rename with no row
  // changed.
  auto ids = writable_carriers(conn_, from);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // The new row has to be there before links point at it, and it keeps the old created_at, so the
  // renamed tag does not count as newly made.
  if (auto r = write(conn_, "INSERT INTO tags (name, created_at) SELECT ?1, created_at FROM tags WHERE name = ?2",
                     {to, from});
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = relink_carriers(conn_, rev_clock_, *ids, from, to, now); !r) return r;
  // Only now are the links off the old row; deleted earlier, its cascade would have taken them
  // along.
  if (auto r = write(conn_, "DELETE FROM tags WHERE name = ?1", {from}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return tx->commit();
}

StoreResult<std::vector<std::string>> SqliteItemStore::list_tags() {
  auto stmt = sql::Statement::prepare(conn_, "SELECT name FROM tags ORDER BY name");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::string> names;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return names;
    names.push_back(stmt->column_text(0));
  }
}

}  // namespace tandrill::store
