// Applying a pulled page: removed collections, collection snapshots and
// copy snapshots, last writer wins by revision, all in one transaction.

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <utility>

#include "sync_support.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::store {

namespace json = base::json;
using sync_detail::bound_account;
using sync_detail::run_texts;

namespace {

const base::log::Logger kLog{"tandrill::store"};

StoreError json_error(const json::Error& e) { return StoreError::json(e.to_string()); }

// Observes pulled revisions on the clock, holding any that lie beyond the
// bound at the ceiling instead.
class Observer {
 public:
  Observer(const RevClock& clock, std::int64_t now_ms) : clock_(clock) {
    // Compares before adding, so now plus the bound can't pass the last allowed time,
    // kRevTimeLimit - 1. A clock reading below zero after the addition is raised to 0 on the next
    // line.
    std::int64_t ms = now_ms > kRevTimeLimit - 1 - kFutureRevBoundMs ? kRevTimeLimit - 1
                                                                     : now_ms + kFutureRevBoundMs;
    ceiling_ = Rev{clock.device_id(), std::max<std::int64_t>(ms, 0), 0};
  }

  // Only the clock is held back. The snapshot keeps its own revision, both when compared with the
  // stored row and when written, so a revision far in the future still wins over older ones.
  StoreResult<void> observe(sql::Connection& conn, const Rev& rev) {
    if (Rev::compare(rev, ceiling_) > 0) {
      ++clamped_;
      return clock_.observe(conn, ceiling_);
    }
    return clock_.observe(conn, rev);
  }

  // Gives one warning per pulled page, however many revisions were held.
  void report() const {
    if (clamped_ == 0) return;
    kLog.warn("Pulled revisions lie more than 5 minutes ahead of this device's clock (" +
              std::to_string(clamped_) + "); the revision clock was held at " + ceiling_.text());
  }

 private:
  const RevClock& clock_;
  Rev ceiling_;
  std::size_t clamped_ = 0;
};

// The parts of a copy's row that are needed after write_copy has deleted it, or to decide whether
// it should be written at all.
struct Stored {
  std::string rev;
  std::optional<std::string> collection_id;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::int64_t> arrival_seq;
};

// An empty result means there is no row. A copy deleted earlier still has one, and comes back with
// deleted_at set.
StoreResult<std::optional<Stored>> stored_copy(sql::Connection& conn, std::string_view id) {
  auto stmt = sql::Statement::prepare(
      conn, "SELECT rev, collection_id, deleted_at, arrival_seq FROM items WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, id); !r) return std::unexpected(r.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<Stored>{};
  return std::optional<Stored>(Stored{stmt->column_text(0), stmt->column_optional_text(1),
                                      stmt->column_optional_int64(2),
                                      stmt->column_optional_int64(3)});
}

// The bound account's rejected record of the copy takes the snapshot as its
// authorized version; true when such a record exists.
StoreResult<bool> authorize(sql::Connection& conn, const std::optional<std::string>& account,
                            const model::ItemSnapshot& s) {
  if (!account) return false;
  const std::string text = model::item_snapshot_to_json(s);
  if (auto r = run_texts(conn,
                         "UPDATE rejected_sync_items SET authorized_snapshot_json = ?1 WHERE "
                         "user_id = ?2 AND item_id = ?3",
                         {text, *account, s.id});
      !r) {
    return std::unexpected(r.error());
  }
  // sqlite3_changes reports on the latest statement only, so nothing may run between the update
  // and this line.
  return sqlite3_changes(conn.raw()) > 0;
}

// Replaces the whole row by deleting and inserting it, so anything to be carried over must come
// from the stored parts read beforehand. It makes no revision check; the caller has already
// decided. A failure after the delete leaves the copy missing, so this must run inside the
// caller's transaction.
StoreResult<void> write_copy(sql::Connection& conn, const model::ItemSnapshot& s,
                             const std::optional<Stored>& stored, std::int64_t now_ms) {
  const bool live = !s.deleted_at;
  // A snapshot that names no collection leaves the copy where it was. A copy not stored before
  // then gets none.
  std::optional<std::string> collection =
      s.collection_id ? stored_membership(s.collection_id)
                      : (stored ? stored->collection_id : std::nullopt);
  std::optional<std::int64_t> arrival;
  if (live && (!stored || stored->deleted_at)) {
    // A new copy, or one that comes back, counts as a new arrival.
    auto next = next_arrival(conn);
    if (!next) return std::unexpected(std::move(next.error()));
    arrival = static_cast<std::int64_t>(*next);
  } else if (stored) {
    // An update to a copy that is already live keeps its number, so it isn't counted as an arrival
    // again; a deletion keeps the number too.
    arrival = stored->arrival_seq;
  }

  std::optional<std::string> item_source;
  // Deleted copies are written without item source and asset keys, so an invalid source is refused
  // only on a live copy.
  if (live && s.item_source) {
    if (!item_source::ItemSource::is_valid(*s.item_source)) {
      return std::unexpected(StoreError::invalid(400, std::string(item_source::kInvalidItemSource)));
    }
    item_source = item_source::item_source_to_json(*s.item_source);
  }
  std::optional<std::string> files;
  // An empty list is stored as NULL, just like an absent one, and so is rich content that is a
  // JSON null.
  if (s.files && !s.files->empty()) files = model::item_files_to_json(*s.files);
  std::optional<std::string> source_app;
  if (s.source_app) source_app = model::source_app_to_json(*s.source_app);
  std::optional<std::string> rich;
  if (s.rich_content && !s.rich_content->is_null()) rich = json::write(*s.rich_content);
  std::optional<std::string> keys;
  if (live && s.asset_keys) keys = model::asset_keys_to_json(*s.asset_keys);

  if (auto r = run_texts(conn, "DELETE FROM items WHERE id = ?1", {s.id}); !r) {
    return std::unexpected(r.error());
  }
  auto insert = sql::Statement::prepare(
      conn,
      "INSERT INTO items (id, source, text, image, files_json, content_type, sub_type, created_at, "
      "updated_at, rev, deleted_at, derivation_kind, source_item_id, source_language, "
      "target_language, source_app, item_source, code_language, rich_content, collection_id, "
      "arrival_seq, contributor_email, asset_keys) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  // Each step runs only if the one before it succeeded, so the first failure skips the rest,
  // including the insert, and is what gets returned.
  StoreResult<void> r = insert->bind_text(1, s.id);
  if (r) r = insert->bind_text(2, s.source);
  if (r) r = insert->bind_optional_text(3, s.text);
  if (r) r = insert->bind_optional_text(4, s.image);
  if (r) r = insert->bind_optional_text(5, files);
  if (r) r = insert->bind_optional_text(6, s.content_type);
  if (r) r = insert->bind_optional_text(7, s.sub_type);
  if (r) r = insert->bind_int64(8, s.created_at);
  if (r) r = insert->bind_int64(9, s.updated_at);
  if (r) r = insert->bind_text(10, s.rev);
  if (r) r = insert->bind_optional_int64(11, s.deleted_at);
  if (r) r = insert->bind_optional_text(12, s.derivation_kind);
  if (r) r = insert->bind_optional_text(13, s.source_item_id);
  if (r) r = insert->bind_optional_text(14, s.source_language);
  if (r) r = insert->bind_optional_text(15, s.target_language);
  if (r) r = insert->bind_optional_text(16, source_app);
  if (r) r = insert->bind_optional_text(17, item_source);
  if (r) r = insert->bind_optional_text(18, s.code_language);
  if (r) r = insert->bind_optional_text(19, rich);
  if (r) r = insert->bind_optional_text(20, collection);
  if (r) r = insert->bind_optional_int64(21, arrival);
  if (r) r = insert->bind_optional_text(22, s.contributor_email);
  if (r) r = insert->bind_optional_text(23, keys);
  if (r) r = insert->run();
  if (!r) return r;

  // OR IGNORE turns a uniqueness conflict into no change, so a tag that is already known keeps its
  // first creation time.
  auto add_tag = sql::Statement::prepare(conn, "INSERT OR IGNORE INTO tags (name, created_at) VALUES (?1, ?2)");
  if (!add_tag) return std::unexpected(std::move(add_tag.error()));
  auto link = sql::Statement::prepare(conn, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)");
  if (!link) return std::unexpected(std::move(link.error()));
  for (const auto& tag : s.tags) {
    // SQLite refuses to bind to a statement that has run and hasn't been reset, so both statements
    // are reset for each tag.
    add_tag->reset();
    StoreResult<void> t = add_tag->bind_text(1, tag);
    if (t) t = add_tag->bind_int64(2, now_ms);
    if (t) t = add_tag->run();
    if (!t) return t;
    link->reset();
    t = link->bind_text(1, s.id);
    if (t) t = link->bind_text(2, tag);
    if (t) t = link->run();
    if (!t) return t;
  }
  return {};
}

// Takes each removed collection off this device with every copy of it.
StoreResult<void> remove_collections(sql::Connection& conn, const std::optional<std::string>& account,
                                     const std::vector<std::string>& removed, RemoteChanges& out) {
  // The set drops duplicates, so a collection listed twice is handled and reported once.
  const std::set<std::string> ids(removed.begin(), removed.end());
  for (const auto& id : ids) {
    auto live = sql::Statement::prepare(
        conn, "SELECT id FROM items WHERE collection_id = ?1 AND deleted_at IS NULL ORDER BY id");
    if (!live) return std::unexpected(std::move(live.error()));
    if (auto r = live->bind_text(1, id); !r) return r;
    // The ids must be gathered before the rows are deleted. Only live copies are listed, so those
    // already marked deleted go without being reported again.
    std::vector<std::string> gone;
    while (true) {
      auto more = live->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      gone.push_back(live->column_text(0));
    }

    if (account) {
      auto records = sql::Statement::prepare(
          conn,
          "SELECT item_id, snapshot_json, authorized_snapshot_json FROM rejected_sync_items WHERE "
          "user_id = ?1");
      if (!records) return std::unexpected(std::move(records.error()));
      if (auto r = records->bind_text(1, *account); !r) return r;
      // Matching records are collected first and updated after the scan, so the loop doesn't
      // change the table it is reading.
      std::vector<std::string> cleared;
      while (true) {
        auto more = records->step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto first = model::item_snapshot_from_json(records->column_text(1));
        if (!first) return std::unexpected(json_error(first.error()));
        bool hit = first->collection_id == id;
        // A record counts if either its own snapshot or its authorized version lies in the removed
        // collection. Without an authorized version, the snapshot alone decides.
        if (auto text = records->column_optional_text(2)) {
          auto authorized = model::item_snapshot_from_json(*text);
          if (!authorized) return std::unexpected(json_error(authorized.error()));
          hit = hit || authorized->collection_id == id;
        }
        if (hit) cleared.push_back(records->column_text(0));
      }
      // Only the authorized version is cleared; the rejected record itself stays.
      for (const auto& item : cleared) {
        if (auto r = run_texts(conn,
                               "UPDATE rejected_sync_items SET authorized_snapshot_json = NULL "
                               "WHERE user_id = ?1 AND item_id = ?2",
                               {*account, item});
            !r) {
          return r;
        }
      }
    }

    // Unlike the query above, this also takes the copies already marked deleted.
    if (auto r = run_texts(conn, "DELETE FROM items WHERE collection_id = ?1", {id}); !r) return r;
    for (auto& g : gone) out.deleted_ids.push_back(std::move(g));
    if (auto r = run_texts(conn, "DELETE FROM collections WHERE id = ?1", {id}); !r) return r;
    // An id this device doesn't hold deletes no row and isn't reported as changed.
    if (sqlite3_changes(conn.raw()) > 0) out.changed_collection_ids.push_back(id);
  }
  return {};
}

// A missing value means nothing is pending. Text that can't be read is an error, which stops the
// whole page from being applied rather than losing the list.
StoreResult<std::set<std::string>> pending_set(sql::Connection& conn) {
  auto value = sync_state(conn, SyncStateKey::PendingAssetCleanup);
  if (!value) return std::unexpected(std::move(value.error()));
  std::set<std::string> out;
  if (!*value) return out;
  auto ids = json::read_text(**value, model::read_strings);
  if (!ids) return std::unexpected(json_error(ids.error()));
  out.insert(ids->begin(), ids->end());
  return out;
}

// Adds the newly deleted ids and drops those that are live again. With {a, b} pending, c deleted
// and b live, {a, c} is stored. It must run after all copies are written, since a copy removed
// with its collection may come back live later in the same page.
StoreResult<void> store_pending(sql::Connection& conn, std::set<std::string> pending,
                                const std::vector<std::string>& deleted) {
  pending.insert(deleted.begin(), deleted.end());
  auto live = sql::Statement::prepare(
      conn, "SELECT EXISTS (SELECT 1 FROM items WHERE id = ?1 AND deleted_at IS NULL)");
  if (!live) return std::unexpected(std::move(live.error()));
  for (auto it = pending.begin(); it != pending.end();) {
    live->reset();
    if (auto r = live->bind_text(1, *it); !r) return r;
    auto more = live->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more && live->column_int64(0) != 0) {
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  // An empty set removes the key instead of storing an empty array; pending_set reads both the
  // same way.
  if (pending.empty()) return run_texts(conn, "DELETE FROM sync_state WHERE key = 'pendingAssetCleanup'", {});
  std::string text;
  model::write_array(text, pending, [](std::string& out, const std::string& id) { json::write_string(out, id); });
  return run_texts(conn,
                   "INSERT INTO sync_state (key, value) VALUES ('pendingAssetCleanup', ?1) ON "
                   "CONFLICT (key) DO UPDATE SET value = excluded.value",
                   {text});
}

}  // namespace

// Returns true when the row was written and false when the stored one stands. It deletes the old
// row before the email and member checks that may still fail, so it relies on the caller's
// transaction to undo that.
StoreResult<bool> apply_collection(sql::Connection& conn, const model::CollectionSnapshot& s,
                                   const Rev& rev) {
  auto stmt = sql::Statement::prepare(conn, "SELECT rev, deleted_at, color, icon FROM collections WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, s.id); !r) return std::unexpected(r.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  std::optional<std::string> stored_color;
  std::optional<std::string> stored_icon;
  const bool exists = *more;
  if (exists) {
    const std::string stored_rev = stmt->column_text(0);
    const bool stored_tombstone = !stmt->column_is_null(1);
    stored_color = stmt->column_optional_text(2);
    stored_icon = stmt->column_optional_text(3);
    // A collection deleted here stays deleted.
    if (stored_tombstone) return false;
    // An incoming deletion skips the revision check and wins over a live collection of any
    // revision. One for a collection not stored here is written as well, unlike a deletion of an
    // unknown copy.
    if (!s.deleted_at) {
      auto parsed = Rev::parse(stored_rev);
      if (!parsed) {
        return std::unexpected(
            StoreError::corrupt("unreadable stored collection rev " + base::text::quoted(stored_rev)));
      }
      // An equal revision changes nothing, so pulling the same page twice is harmless to the
      // collection and doesn't report it as changed.
      if (Rev::compare(rev, *parsed) <= 0) return false;
    }
  }
  // Ends the read before the same row is deleted below; the values needed from it have been copied
  // out.
  stmt->reset();

  // The snapshot's color comes first, then the stored one, then violet. An icon falls back the
  // same way but has no default.
  std::string color = s.color ? std::string(s.color->word()) : stored_color.value_or("violet");
  std::optional<std::string> icon = s.icon ? std::optional<std::string>(std::string(s.icon->word()))
                                           : (exists ? stored_icon : std::nullopt);
  if (auto r = run_texts(conn, "DELETE FROM collections WHERE id = ?1", {s.id}); !r) {
    return std::unexpected(r.error());
  }
  const std::string name(validate::js_trim(s.name));
  std::optional<std::string> owner_email;
  if (s.owner_email) {
    auto normal = normalize_email(*s.owner_email);
    if (!normal) return std::unexpected(std::move(normal.error()));
    owner_email = std::move(*normal);
  }
  auto members = checked_members(s.visibility, s.members, s.owner_email);
  if (!members) return std::unexpected(std::move(members.error()));
  const std::string members_json = model::collection_members_to_json(*members);
  std::optional<std::string> audience;
  if (s.audience) audience = model::collection_audience_to_json(*s.audience);

  auto insert = sql::Statement::prepare(
      conn,
      "INSERT INTO collections (id, name, color, created_at, updated_at, rev, deleted_at, icon, "
      "owner_id, owner_email, visibility, role, members_json, can_manage, audience_json) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  StoreResult<void> r = insert->bind_text(1, s.id);
  if (r) r = insert->bind_text(2, name);
  if (r) r = insert->bind_text(3, color);
  if (r) r = insert->bind_int64(4, s.created_at);
  if (r) r = insert->bind_int64(5, s.updated_at);
  if (r) r = insert->bind_text(6, s.rev);
  if (r) r = insert->bind_optional_int64(7, s.deleted_at);
  if (r) r = insert->bind_optional_text(8, icon);
  if (r) r = insert->bind_optional_text(9, s.owner_id);
  if (r) r = insert->bind_optional_text(10, owner_email);
  if (r) r = insert->bind_text(11, s.visibility);
  if (r) r = insert->bind_text(12, s.role);
  if (r) r = insert->bind_text(13, members_json);
  if (r) {
    // Keeps three states apart: 1 for true, 0 for false and NULL when the snapshot doesn't say.
    r = s.can_manage ? insert->bind_int64(14, *s.can_manage ? 1 : 0) : insert->bind_null(14);
  }
  if (r) r = insert->bind_optional_text(15, audience);
  if (r) r = insert->run();
  if (!r) return std::unexpected(r.error());
  return true;
}

// Works in a fixed order: check everything, then removals, collections, copies and the pending
// cleanup list. An error on the way returns before the commit, so a page is applied as a whole or
// not at all.
StoreResult<RemoteChanges> SqliteItemStore::apply_remote_with_removals(
    const std::vector<model::ItemSnapshot>& snapshots,
    const std::vector<model::CollectionSnapshot>& collections,
    const std::vector<std::string>& removed_collections) {
  // Parsed revisions are kept at the same index as their snapshots, for the loops below. Checking
  // all of them before the transaction opens means one invalid snapshot rejects the page before
  // anything is written.
  std::vector<Rev> collection_revs;
  collection_revs.reserve(collections.size());
  for (const auto& c : collections) {
    auto rev = check_collection_snapshot(c);
    if (!rev) return std::unexpected(std::move(rev.error()));
    collection_revs.push_back(std::move(*rev));
  }
  std::vector<Rev> copy_revs;
  copy_revs.reserve(snapshots.size());
  for (const auto& s : snapshots) {
    auto rev = check_snapshot(s);
    if (!rev) return std::unexpected(std::move(rev.error()));
    copy_revs.push_back(std::move(*rev));
  }
  const std::int64_t now = clock_->now_ms();
  Observer observer(rev_clock_, now);

  // An immediate transaction takes SQLite's write lock at once, so no other connection can change
  // the stored revisions between comparing them and writing.
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto account = bound_account(conn_);
  if (!account) return std::unexpected(std::move(account.error()));
  auto pending = pending_set(conn_);
  if (!pending) return std::unexpected(std::move(pending.error()));

  RemoteChanges out;
  // Removals come first, so a collection that is both removed and sent in the same page is written
  // afresh: its old row is gone, and with it any deletion mark that would have blocked it.
  if (auto r = remove_collections(conn_, *account, removed_collections, out); !r) {
    return std::unexpected(r.error());
  }
  for (std::size_t i = 0; i < collections.size(); ++i) {
    // The clock observes each revision even when the snapshot then loses to the stored row.
    if (auto r = observer.observe(conn_, collection_revs[i]); !r) return std::unexpected(r.error());
    auto wrote = apply_collection(conn_, collections[i], collection_revs[i]);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    if (*wrote) out.changed_collection_ids.push_back(collections[i].id);
  }

  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const auto& s = snapshots[i];
    if (auto r = observer.observe(conn_, copy_revs[i]); !r) return std::unexpected(r.error());
    auto stored = stored_copy(conn_, s.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Runs for each snapshot, including those that won't be written, so the rejected record gets
    // its authorized version either way.
    auto overridden = authorize(conn_, *account, s);
    if (!overridden) return std::unexpected(std::move(overridden.error()));
    bool write = false;
    // Three cases decide. An unknown copy is written only if it is live, since there is nothing to
    // delete. A copy with a rejected record takes the snapshot whatever its revision. Otherwise
    // the snapshot must be strictly newer, so an equal revision is skipped.
    if (!*stored) {
      write = !s.deleted_at;
    } else if (*overridden) {
      write = true;
    } else {
      auto parsed = Rev::parse((*stored)->rev);
      if (!parsed) {
        return std::unexpected(
            StoreError::corrupt("unreadable stored rev " + base::text::quoted((*stored)->rev)));
      }
      write = Rev::compare(copy_revs[i], *parsed) > 0;
    }
    if (!write) continue;
    if (auto r = write_copy(conn_, s, *stored, now); !r) return std::unexpected(r.error());
    (s.deleted_at ? out.deleted_ids : out.upserted_ids).push_back(s.id);
  }

  // By now deleted_ids holds both the copies that went with a removed collection and those deleted
  // by their own snapshots.
  if (auto r = store_pending(conn_, std::move(*pending), out.deleted_ids); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // Reported after the commit, so a page that failed leaves no warning about a clock change that
  // was never kept.
  observer.report();
  return out;
}

}  // namespace tandrill::store
