/*
 * Changes the text of stored items and applies tags, language and type proposed by an AI step. The
 * plain update and the three patch variants check the text, open an immediate transaction, load
 * the live row, ask whether its collection accepts writes, and hand over to set_text, which
 * reclassifies the text and stamps time and revision. The editor path adds two guards: the bound
 * account and the text the editor started from. editor_snapshot supplies the bound user id and the
 * item from one read transaction. Enrichment writes its own columns and calls bump once, only if
 * something changed.
 */
#include "tandrill/store/edit.hpp"

#include <sqlite3.h>

#include <utility>

#include "tandrill/store/create.hpp"
#include "tandrill/store/store.hpp"
#include "tandrill/store/sync_state.hpp"
#include "tandrill/store/time.hpp"
#include "tandrill/store/validate.hpp"
#include "tandrill/store/write_check.hpp"

namespace tandrill::store {

namespace {

StoreError bad(std::string message) { return StoreError::invalid(400, std::move(message)); }

bool is_language_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '_';
}

// Gives the rule for a language tag that apply_ai_enrichment may store or put after a code fence:
// 1 to kMaxLanguageBytes bytes, each an ASCII letter, digit, plus, minus or underscore. "c++" and
// "objective-c" pass, while "c sharp" fails on the space. Since newlines and backticks are
// refused, a tag can't end the fence line early.
bool is_language(std::string_view lang) {
  if (lang.empty() || lang.size() > kMaxLanguageBytes) return false;
  for (char c : lang) {
    if (!is_language_byte(c)) return false;
  }
  return true;
}

// Runs a write with text parameters and gives how many rows it changed.
StoreResult<int> write(sql::Connection& conn, std::string_view sql,
                       std::initializer_list<std::optional<std::string_view>> texts,
                       std::optional<std::int64_t> trailing_int = std::nullopt) {
  auto stmt = sql::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int index = 1;
  // Parameters are numbered from 1 in list order, and an empty optional is bound as NULL but still
  // takes its number. The caller's ?1, ?2 and so on must therefore follow the order of the list.
  for (const auto& t : texts) {
    auto r = t ? stmt->bind_text(index, *t) : stmt->bind_null(index);
    if (!r) return std::unexpected(std::move(r.error()));
    ++index;
  }
  // The integer takes the next number after the texts: with one text it is ?2, as in the tags
  // insert below.
  if (trailing_int) {
    if (auto r = stmt->bind_int64(index, *trailing_int); !r) return std::unexpected(r.error());
  }
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  // Counts only the statement just run, so it has to be read before any other write on this
  // connection. An INSERT OR IGNORE that hits an existing row gives 0, which is how callers tell a
  // real change from a repeat.
  return sqlite3_changes(conn.raw());
}

// Two absent texts count as equal, but an absent text and an empty one do not.
bool same_text(const std::optional<std::string>& stored, const std::optional<std::string>& expected) {
  return stored == expected;
}

}  // namespace

StoreResult<void> check_edit_text(std::string_view text) {
  // Empty text gets its own message here, before the general copy rules are applied. update_item
  // and patch_text both run this check before they open a transaction.
  if (text.empty()) return std::unexpected(bad("Missing required fields"));
  return validate::check_copy_text(text);
}

// Writes the text together with everything derived from it, in one UPDATE. It opens no transaction
// itself, so the caller must hold one and must have loaded the row inside it; otherwise the type
// could be computed from a row that has since changed.
StoreResult<void> set_text(sql::Connection& conn, const SqliteItemStore& store, const RawRow& row,
                           std::string_view text, std::int64_t now_ms) {
  // Starts from the stored type and an empty sub type. With no classifier configured, a row that
  // isn't rich content keeps its type while its sub_type is written as NULL.
  std::optional<std::string> content_type = row.content_type;
  std::optional<std::string> sub_type;
  // Rich content keeps both type and sub type and is never reclassified, since a new verdict on
  // the plain text would replace the rich type.
  if (row.content_type == ItemType(ItemType::RichContent).word()) {
    sub_type = row.sub_type;
  } else if (const Classifier* classifier = store.classifier()) {
    // The classifier sees the image and the number of files as well as the new text, so an edit of
    // a copy that also holds files is judged as a whole. A files_json that can't be parsed stops
    // the edit with a Json error rather than counting as zero files.
    std::size_t files = 0;
    if (row.files_json) {
      auto list = model::item_files_from_json(*row.files_json);
      if (!list) return std::unexpected(StoreError::json(list.error().to_string()));
      files = list->size();
    }
    ClassifyInput input;
    input.text = text;
    if (row.image) input.image = *row.image;
    input.file_count = files;
    // The old type is dropped before the classifier is asked, so no decision leaves content_type
    // NULL. That is also the state in which enrichment may later fill the type in.
    content_type.reset();
    if (auto decision = classifier->classify(input)) {
      content_type = std::string(decision->item_type.word());
      sub_type = std::move(decision->detail);
    }
  }
  // The revision is taken on the same connection as the UPDATE, and thus inside the caller's
  // transaction, so that the new text and its revision are stored together.
  auto rev = store.rev_clock().next_rev(conn, now_ms);
  if (!rev) return std::unexpected(std::move(rev.error()));
  auto stmt = sql::Statement::prepare(
      conn,
      "UPDATE items SET text = ?1, content_type = ?2, sub_type = ?3, updated_at = ?4, rev = ?5 "
      "WHERE id = ?6");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Each bind runs only if the one before succeeded, so r holds the first error and the statement
  // is not run with a parameter unset.
  StoreResult<void> r = stmt->bind_text(1, text);
  if (r) r = stmt->bind_optional_text(2, content_type);
  if (r) r = stmt->bind_optional_text(3, sub_type);
  if (r) r = stmt->bind_int64(4, now_ms);
  if (r) r = stmt->bind_text(5, *rev);
  if (r) r = stmt->bind_text(6, row.id);
  if (!r) return r;
  return stmt->run();
}

StoreResult<void> SqliteItemStore::update_item(std::string_view id, std::string_view text) {
  if (auto r = check_edit_text(text); !r) return r;
  const std::int64_t now = clock_->now_ms();
  // An immediate transaction takes SQLite's write lock at once. No other connection can then
  // change the row between the read, the collection check and the UPDATE.
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // A missing copy is an error here as for a patch: succeeding would let the
  // caller show a text that was never stored.
  auto row = live_row(conn_, id);
  if (!row) return std::unexpected(std::move(row.error()));
  // The check uses the collection of the row just loaded, so it has to come after live_row and
  // before set_text.
  if (auto r = require_item_write(conn_, row->effective_collection); !r) return r;
  if (auto r = set_text(conn_, *this, *row, text, now); !r) return r;
  return tx->commit();
}

// Unconditional patch: it passes neither an expected text nor an account binding, so the last
// writer wins. Unlike update_item it returns the stored item.
StoreResult<model::Item> SqliteItemStore::patch_item(std::string_view id, std::string_view text) {
  return patch_text(id, text, std::nullopt, std::nullopt);
}

StoreResult<model::Item> SqliteItemStore::patch_item_if_text(std::string_view id,
                                                             std::string_view text,
                                                             std::string_view expected) {
  return patch_text(id, text, expected, std::nullopt);
}

// Adds the account to the text comparison. A binding is passed even when account is empty, so an
// editor opened with no account is still checked for its owner, which differs from passing nullopt
// as the other two patches do.
StoreResult<model::Item> SqliteItemStore::patch_editor_item(std::string_view id,
                                                            std::string_view text,
                                                            std::string_view expected,
                                                            std::optional<std::string> account) {
  return patch_text(id, text, expected, EditorBinding{std::move(account)});
}

// Shared body of the three patches. The guards run in a fixed order inside one immediate
// transaction: editor owner, live row, collection access, expected text. The first that fails
// decides the error, and nothing has been written by then.
StoreResult<model::Item> SqliteItemStore::patch_text(std::string_view id, std::string_view text,
                                                     std::optional<std::string_view> expected,
                                                     const std::optional<EditorBinding>& binding) {
  if (auto r = check_edit_text(text); !r) return std::unexpected(r.error());
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = require_editor_owner(conn_, binding); !r) return std::unexpected(r.error());
  auto row = live_row(conn_, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (auto r = require_item_write(conn_, row->effective_collection); !r) {
    return std::unexpected(r.error());
  }
  // Compares the exact bytes under the write lock, so a match still holds when set_text runs. A
  // row with no text at all fails against any expected value, even an empty one, and gives status
  // 409.
  if (expected && (!row->text || *row->text != *expected)) {
    return std::unexpected(
        StoreError::invalid(409, "Item text changed since this editor was opened"));
  }
  if (auto r = set_text(conn_, *this, *row, text, now); !r) return std::unexpected(r.error());
  // The row is read again because set_text has changed its type, sub type, time and revision, none
  // of which are in the copy loaded earlier. Row and tags are read before the commit, so the
  // returned item can't mix in another connection's later write.
  auto fresh = live_row(conn_, id);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  auto tags = sorted_tags(conn_, id);
  if (!tags) return std::unexpected(std::move(tags.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return to_item(std::move(*fresh), std::move(*tags));
}

StoreResult<EditorSnapshot> SqliteItemStore::editor_snapshot(std::optional<std::string_view> id) {
  // One deferred transaction covers all the reads, so the bound user id and the item come from the
  // same database state. It takes no write lock, as nothing is stored.
  auto tx = sql::Transaction::deferred(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto bound = sync_state(conn_, SyncStateKey::BoundUserId);
  if (!bound) return std::unexpected(std::move(bound.error()));
  EditorSnapshot snapshot{std::move(*bound), std::nullopt};
  // Without an id, as for an editor on a new item, the snapshot carries only the bound user id.
  if (!id) {
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return snapshot;
  }
  auto row = live_row(conn_, *id);
  if (!row) return std::unexpected(std::move(row.error()));
  // An item in a collection that refuses writes gives an error instead of a snapshot, so this
  // fails when the editor opens and not first when patch_text saves.
  if (auto r = require_item_write(conn_, row->effective_collection); !r) {
    return std::unexpected(r.error());
  }
  auto tags = sorted_tags(conn_, *id);
  if (!tags) return std::unexpected(std::move(tags.error()));
  auto item = to_item(std::move(*row), std::move(*tags));
  if (!item) return std::unexpected(std::move(item.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  snapshot.item = std::move(*item);
  return snapshot;
}

// Applies a result that was computed earlier from a copy of the item. Malformed input is an error,
// but an item that is gone or has changed since gives false, and so does a result that adds
// nothing new. True means that the changes were committed.
StoreResult<bool> SqliteItemStore::apply_ai_enrichment(const AiEnrichment& e) {
  if (e.tags.size() > kMaxEnrichmentTags) return std::unexpected(bad("Invalid AI enrichment"));
  if (e.language && !is_language(*e.language)) return std::unexpected(bad("Invalid AI enrichment"));
  for (const auto& tag : e.tags) {
    if (tag.empty()) return std::unexpected(bad("A tag needs a name"));
  }
  const std::int64_t now = clock_->now_ms();
  auto tx = sql::Transaction::immediate(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto found = find_live(conn_, e.item_id);
  if (!found) return std::unexpected(std::move(found.error()));
  // Uses find_live and not live_row, because here a missing item is an ordinary outcome and not an
  // error.
  if (!*found) return false;
  const RawRow& row = **found;
  if (auto r = require_item_write(conn_, row.effective_collection); !r) {
    return std::unexpected(r.error());
  }
  // Both the time and the text must match what the enrichment was based on. The time is compared
  // as formatted text, so expected_updated_at has to be in the exact form format_iso produces; an
  // equal instant written differently counts as stale.
  if (time::format_iso(row.updated_at) != e.expected_updated_at ||
      !same_text(row.text, e.expected_text)) {
    return false;
  }

  bool changed = false;
  for (const auto& tag : e.tags) {
    // The tag name is inserted before the link to the item, and a name that already exists is left
    // as it is. Only the link decides whether the item changed: with tags "a" and "b" where "a" is
    // already linked, the counts are 0 and 1, so changed becomes true.
    auto r = write(conn_, "INSERT OR IGNORE INTO tags (name, created_at) VALUES (?1, ?2)", {tag},
                   now);
    if (!r) return std::unexpected(std::move(r.error()));
    auto linked = write(conn_, "INSERT OR IGNORE INTO item_tags (item_id, tag) VALUES (?1, ?2)",
                        {e.item_id, tag});
    if (!linked) return std::unexpected(std::move(linked.error()));
    changed = changed || *linked > 0;
  }
  if (e.language) {
    // Rich content has its language recorded in a column and its text left alone. IS NOT compares
    // NULL as a value, so a first language counts as a change and the same language again changes
    // 0 rows.
    if (row.rich_content) {
      auto r = write(conn_,
                     "UPDATE items SET code_language = ?1 WHERE id = ?2 AND code_language IS NOT ?1",
                     {*e.language, e.item_id});
      if (!r) return std::unexpected(std::move(r.error()));
      changed = changed || *r > 0;
    } else if (row.text) {
      // Plain text carries its language in a Markdown fence. Language "cpp" and text "int x;" give
      // a fence line, the text and a closing line, 3 + 3 + 1 + 6 + 4 = 17 bytes, so the fence
      // costs 8 bytes plus the language.
      std::string fenced = "```" + *e.language + "\n" + *row.text + "\n```";
      // Fencing can push a text that was within the limit over it. In that case the text and type
      // stay as they are, while tags linked above still count as a change.
      if (fenced.size() <= validate::kMaxCopyTextBytes) {
        auto r = write(conn_,
                       "UPDATE items SET text = ?1, content_type = 'code', sub_type = NULL WHERE id = ?2",
                       {fenced, e.item_id});
        if (!r) return std::unexpected(std::move(r.error()));
        changed = true;
      }
    }
  } else if (e.content_type) {
    // A proposed type is used only when no language was given, and it fills a NULL type without
    // replacing one that is already set.
    auto r = write(conn_, "UPDATE items SET content_type = ?1 WHERE id = ?2 AND content_type IS NULL",
                   {e.content_type->word(), e.item_id});
    if (!r) return std::unexpected(std::move(r.error()));
    changed = changed || *r > 0;
  }
  // A repeat of the same enrichment stops here, with no commit and no bump, so the item's time and
  // revision don't move.
  if (!changed) return false;
  // Runs once for the whole enrichment, after the item writes and before the commit, with the time
  // taken at the start.
  if (auto r = bump(conn_, *this, e.item_id, now); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace tandrill::store
