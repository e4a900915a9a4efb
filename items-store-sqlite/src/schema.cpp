/*
 * Brings a database to the current schema version by running numbered steps in order, and supplies
 * the revision the clock starts from when it has no row. migrate() reads user_version, takes the
 * write lock, reads it again, runs the steps still due through run_step(), and records the new
 * version last. A step is a list of parts, each an SQL batch or a function for work that SQL alone
 * can't express, such as pad_revs(). newest_rev() relies on the fixed-width form that pad_revs()
 * establishes.
 */
#include "tandrill/store/schema.hpp"

#include "decimal.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tandrill::schema {

using store::StoreError;
using store::StoreResult;
using store::sql::Connection;
using store::sql::Statement;

namespace {

// Deleting an item or a tag removes its item_tags rows by cascade, which SQLite carries out only
// on connections with foreign keys switched on. Setting deleted_at deletes no row, so those tags
// stay.
inline constexpr std::string_view kStep1 = R"sql(CREATE TABLE items (
    id TEXT PRIMARY KEY NOT NULL,
    source TEXT NOT NULL,
    text TEXT,
    image TEXT,
    files_json TEXT,
    content_type TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    rev TEXT NOT NULL,
    deleted_at INTEGER
);
CREATE INDEX items_list_order ON items (deleted_at, updated_at, id);
CREATE TABLE tags (
    name TEXT PRIMARY KEY NOT NULL
);
CREATE TABLE item_tags (
    item_id TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE,
    tag TEXT NOT NULL REFERENCES tags (name) ON DELETE CASCADE,
    PRIMARY KEY (item_id, tag)
);
CREATE INDEX item_tags_by_tag ON item_tags (tag);)sql";

// The CHECK limits the table to one row with id 1, the row RevClock reads and replaces. It starts
// empty, and until the first write the clock falls back to newest_rev().
inline constexpr std::string_view kStep2 = R"sql(CREATE TABLE rev_clock (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_ms INTEGER NOT NULL,
    counter INTEGER NOT NULL
);)sql";

inline constexpr std::string_view kStep3 = R"sql(ALTER TABLE tags ADD COLUMN created_at INTEGER;)sql";

// The new columns are nullable because existing rows have no values for them. A clock row written
// before this step has a null device_id, which RevClock::current() reads as its own device.
inline constexpr std::string_view kStep4A = R"sql(ALTER TABLE items ADD COLUMN derivation_kind TEXT;
ALTER TABLE items ADD COLUMN source_item_id TEXT;
ALTER TABLE items ADD COLUMN source_language TEXT;
ALTER TABLE items ADD COLUMN target_language TEXT;
ALTER TABLE rev_clock ADD COLUMN device_id TEXT;
CREATE TABLE sync_state (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);)sql";

// Kept apart from the first batch so that the index is built after pad_revs() has rewritten the
// values, not updated row by row during the rewrite.
inline constexpr std::string_view kStep4B = R"sql(CREATE INDEX items_by_rev ON items (rev);)sql";

inline constexpr std::string_view kStep5 = R"sql(ALTER TABLE items ADD COLUMN source_app TEXT;
ALTER TABLE items ADD COLUMN code_language TEXT;
ALTER TABLE items ADD COLUMN rich_content TEXT;)sql";

inline constexpr std::string_view kStep6 = R"sql(CREATE TABLE collections (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    color TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    rev TEXT NOT NULL,
    deleted_at INTEGER
);
CREATE INDEX collections_by_rev ON collections (rev);
ALTER TABLE items ADD COLUMN collection_id TEXT;
CREATE INDEX items_by_collection ON items (collection_id);)sql";

// Existing collections get a null icon, which the CHECK allows. SQLite can't alter a CHECK in
// place, so a longer list of icons needs a rebuilt table, as step 11 does for the reason column.
inline constexpr std::string_view kStep7 = R"sql(ALTER TABLE collections ADD COLUMN icon TEXT
    CHECK (icon IS NULL OR icon IN ('folder', 'briefcase', 'code', 'book-open', 'star', 'heart'));)sql";

// Items already stored keep a null arrival_seq. The counter row is inserted here at 0, so later
// code can update it without first creating it.
inline constexpr std::string_view kStep8 = R"sql(ALTER TABLE items ADD COLUMN arrival_seq INTEGER;
CREATE INDEX items_by_arrival ON items (arrival_seq);
CREATE TABLE arrival_clock (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seq INTEGER NOT NULL
);
INSERT INTO arrival_clock (id, seq) VALUES (1, 0);)sql";

// SQLite accepts a NOT NULL column on an existing table only with a non-null default. These
// defaults turn older collections into private ones, held as owner, with no members.
inline constexpr std::string_view kStep9 = R"sql(ALTER TABLE collections ADD COLUMN owner_id TEXT;
ALTER TABLE collections ADD COLUMN owner_email TEXT;
ALTER TABLE collections ADD COLUMN visibility TEXT NOT NULL DEFAULT 'private';
ALTER TABLE collections ADD COLUMN role TEXT NOT NULL DEFAULT 'owner';
ALTER TABLE collections ADD COLUMN members_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE items ADD COLUMN contributor_email TEXT;)sql";

// The primary key keeps one record per user and item, so a second rejection of the same item has
// to replace the first.
inline constexpr std::string_view kStep10 = R"sql(CREATE TABLE rejected_sync_items (
    user_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    reason TEXT NOT NULL CHECK (reason IN ('forbidden', 'too_large', 'invalid')),
    recorded_at INTEGER NOT NULL,
    asset_item_id TEXT,
    PRIMARY KEY (user_id, item_id)
);
CREATE INDEX rejected_sync_items_by_user ON rejected_sync_items (user_id, recorded_at, item_id);)sql";

// Rebuilds the table because SQLite can't widen a CHECK in place to admit 'unsynced'. The rows are
// copied before the old table is dropped, and authorized_snapshot_json is null for them. Dropping
// the table also drops its index, which is why the last statement creates it again.
inline constexpr std::string_view kStep11 = R"sql(CREATE TABLE rejected_sync_items_v11 (
    user_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    reason TEXT NOT NULL CHECK (reason IN ('forbidden', 'too_large', 'invalid', 'unsynced')),
    recorded_at INTEGER NOT NULL,
    asset_item_id TEXT,
    authorized_snapshot_json TEXT,
    PRIMARY KEY (user_id, item_id)
);
INSERT INTO rejected_sync_items_v11
    (user_id, item_id, snapshot_json, reason, recorded_at, asset_item_id)
SELECT user_id, item_id, snapshot_json, reason, recorded_at, asset_item_id
FROM rejected_sync_items;
DROP TABLE rejected_sync_items;
ALTER TABLE rejected_sync_items_v11 RENAME TO rejected_sync_items;
CREATE INDEX rejected_sync_items_by_user ON rejected_sync_items (user_id, recorded_at, item_id);)sql";

inline constexpr std::string_view kStep12 = R"sql(ALTER TABLE items ADD COLUMN sub_type TEXT;)sql";

inline constexpr std::string_view kStep13 = R"sql(ALTER TABLE items ADD COLUMN item_source TEXT;)sql";

// The scope_group_id column added here is removed by step 15, so a new database has it only
// between these two steps.
inline constexpr std::string_view kStep14 = R"sql(ALTER TABLE collections ADD COLUMN can_manage INTEGER;
ALTER TABLE collections ADD COLUMN audience_json TEXT;
ALTER TABLE collections ADD COLUMN scope_group_id TEXT;)sql";

// Keeps a trigram index over one document per live item: text, id, app name and id, file names and
// tags, joined by line breaks. Each piece is wrapped in coalesce because joining a null would make
// the whole document null. The keys table gives items a stable integer rowid, so a key must exist
// before the view yields the item, and the delete trigger removes it last. The view leaves out
// deleted items, so setting deleted_at drops the entry and clearing it brings the entry back. IS
// NOT also compares nulls, which skips updates that change nothing.
inline constexpr std::string_view kStep16 = R"sql(CREATE TABLE item_search_keys (
    search_id INTEGER PRIMARY KEY,
    item_id TEXT NOT NULL UNIQUE
);
INSERT INTO item_search_keys(item_id) SELECT id FROM items;
CREATE VIRTUAL TABLE item_search USING fts5(document, tokenize='trigram');
CREATE VIEW item_search_documents AS
SELECT k.search_id AS rowid, i.id AS item_id,
    coalesce(i.text, '') || char(10) || i.id || char(10) ||
    coalesce(json_extract(i.source_app, '$.name'), '') || char(10) ||
    coalesce(json_extract(i.source_app, '$.id'), '') || char(10) ||
    coalesce((SELECT group_concat(json_extract(value, '$.name'), char(10))
        FROM json_each(i.files_json)), '') || char(10) ||
    coalesce((SELECT group_concat(tag, char(10)) FROM item_tags WHERE item_id = i.id), '') AS document
FROM items i JOIN item_search_keys k ON k.item_id = i.id WHERE i.deleted_at IS NULL;
INSERT INTO item_search(rowid, document) SELECT rowid, document FROM item_search_documents;
CREATE TRIGGER item_search_insert AFTER INSERT ON items BEGIN
    INSERT INTO item_search_keys(item_id) VALUES (new.id);
    INSERT INTO item_search(rowid, document)
    SELECT rowid, document FROM item_search_documents WHERE item_id = new.id;
END;
CREATE TRIGGER item_search_update AFTER UPDATE OF text, source_app, files_json, deleted_at ON items
WHEN old.text IS NOT new.text OR old.source_app IS NOT new.source_app
    OR old.files_json IS NOT new.files_json OR old.deleted_at IS NOT new.deleted_at BEGIN
    DELETE FROM item_search WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = old.id);
    INSERT INTO item_search(rowid, document)
    SELECT rowid, document FROM item_search_documents WHERE item_id = new.id;
END;
CREATE TRIGGER item_search_delete AFTER DELETE ON items BEGIN
    DELETE FROM item_search WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = old.id);
    DELETE FROM item_search_keys WHERE item_id = old.id;
END;
CREATE TRIGGER item_search_tag_insert AFTER INSERT ON item_tags BEGIN
    DELETE FROM item_search WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = new.item_id);
    INSERT INTO item_search(rowid, document)
    SELECT rowid, document FROM item_search_documents WHERE item_id = new.item_id;
END;
CREATE TRIGGER item_search_tag_delete AFTER DELETE ON item_tags BEGIN
    DELETE FROM item_search WHERE rowid = (SELECT search_id FROM item_search_keys WHERE item_id = old.item_id);
    INSERT INTO item_search(rowid, document)
    SELECT rowid, document FROM item_search_documents WHERE item_id = old.item_id;
END;)sql";

// The primary key allows one owner per dir_id, so a second insert for the same one fails while the
// first row stands.
inline constexpr std::string_view kStep17 = R"sql(CREATE TABLE asset_leases (
    dir_id TEXT PRIMARY KEY,
    owner TEXT NOT NULL
);)sql";

inline constexpr std::string_view kStep18 = R"sql(ALTER TABLE items ADD COLUMN asset_keys TEXT;)sql";

constexpr StepPart kParts1[] = {{kStep1}};
constexpr StepPart kParts2[] = {{kStep2}};
constexpr StepPart kParts3[] = {{kStep3}};
// The order matters: columns first, then the rewrite of old revisions, then the index over the
// rewritten values.
constexpr StepPart kParts4[] = {{kStep4A}, {{}, &pad_revs}, {kStep4B}};
constexpr StepPart kParts5[] = {{kStep5}};
constexpr StepPart kParts6[] = {{kStep6}};
constexpr StepPart kParts7[] = {{kStep7}};
constexpr StepPart kParts8[] = {{kStep8}};
constexpr StepPart kParts9[] = {{kStep9}};
constexpr StepPart kParts10[] = {{kStep10}};
constexpr StepPart kParts11[] = {{kStep11}};
constexpr StepPart kParts12[] = {{kStep12}};
constexpr StepPart kParts13[] = {{kStep13}};
constexpr StepPart kParts14[] = {{kStep14}};
constexpr StepPart kParts15[] = {{{}, &drop_scope_group_id}};
constexpr StepPart kParts16[] = {{kStep16}};
constexpr StepPart kParts17[] = {{kStep17}};
constexpr StepPart kParts18[] = {{kStep18}};

// Entry i takes a database from version i to i + 1, so new steps belong at the end. Changing an
// existing step has no effect on databases that are already past it.
constexpr Step kSteps[] = {
    {kParts1},  {kParts2},  {kParts3},  {kParts4},  {kParts5},  {kParts6},
    {kParts7},  {kParts8},  {kParts9},  {kParts10}, {kParts11}, {kParts12},
    {kParts13}, {kParts14}, {kParts15}, {kParts16}, {kParts17}, {kParts18},
};
// Adding a step without raising kCurrentVersion, or the reverse, fails to compile.
static_assert(std::size(kSteps) == kCurrentVersion);

// One or more ASCII digits, optionally after "+", fitting a signed 64-bit value.
std::optional<std::int64_t> stored_number(std::string_view s) {
  // from_chars rejects a leading "+", so it is removed here; a lone "+" is then empty and refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    // This also refuses "-", which from_chars would accept as a negative number.
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits that don't fit are refused rather than wrapped: 9223372036854775808 is one too many.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at the first two dashes only, so a device may contain more. "1700000000000-3-mac-1"
// becomes "1700000000000-000003-mac-1". A missing part, an empty device or a number that can't be
// read gives nullopt.
std::optional<std::string> padded_rev(std::string_view rev) {
  const auto first = rev.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = rev.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto ms = stored_number(rev.substr(0, first));
  const auto counter = stored_number(rev.substr(first + 1, second - first - 1));
  const std::string_view rest = rev.substr(second + 1);
  if (!ms || !counter || rest.empty()) return std::nullopt;
  return store::detail::zero_padded(*ms, 13) + "-" + store::detail::zero_padded(*counter, 6) + "-" + std::string(rest);
}

}  // namespace

std::span<const Step> steps() { return kSteps; }

StoreResult<void> run_step(Connection& conn, const Step& step) {
  for (const StepPart& part : step.parts) {
    // The function wins when a part has one; its batch is then ignored.
    auto r = part.function != nullptr ? part.function(conn) : conn.exec(part.batch);
    if (!r) return r;
  }
  return {};
}

StoreResult<void> migrate(Connection& conn) {
  auto before = conn.user_version();
  if (!before) return std::unexpected(before.error());
  // A database that is already current returns without taking the write lock. A newer one goes on
  // to the check under the lock and is refused there.
  if (*before == kCurrentVersion) return {};

  auto tx = store::sql::Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error());
  // Another connection may have migrated the file while we waited for the lock.
  auto version = conn.user_version();
  if (!version) return std::unexpected(version.error());
  if (*version > kCurrentVersion) return std::unexpected(StoreError::newer_schema(*version));

  // The version equals the number of steps already done, so version 4 starts at kSteps[4], the
  // fifth step. A negative version counts as 0. If another connection has finished the work, the
  // loop runs no step.
  const std::size_t skip = static_cast<std::size_t>(std::max<std::int64_t>(*version, 0));
  for (std::size_t i = skip; i < std::size(kSteps); ++i) {
    if (auto r = run_step(conn, kSteps[i]); !r) return r;
  }
  // Written once at the end, so a failed step leaves the old version in place.
  if (auto r = conn.exec("PRAGMA user_version = " + std::to_string(kCurrentVersion)); !r) return r;
  return tx->commit();
}

// Rewrites old item revisions to the fixed-width form that Rev::parse() requires. Padding also
// makes text order follow the numbers, since "10" sorts before "9" but "09" before "10". One
// unreadable revision fails the whole migration.
StoreResult<void> pad_revs(Connection& conn) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // The rows are collected first and the select ends with this block, so the table is not
    // updated while it is being walked.
    auto select = Statement::prepare(conn, "SELECT id, rev FROM items");
    if (!select) return std::unexpected(select.error());
    for (;;) {
      auto row = select->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      rows.emplace_back(select->column_text(0), select->column_text(1));
    }
  }
  auto update = Statement::prepare(conn, "UPDATE items SET rev = ?1 WHERE id = ?2");
  if (!update) return std::unexpected(update.error());
  for (const auto& [id, rev] : rows) {
    auto padded = padded_rev(rev);
    if (!padded) return std::unexpected(StoreError::corrupt("unreadable stored rev " + quote(rev)));
    if (*padded == rev) continue;
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    update->reset();
    if (auto r = update->bind_text(1, *padded); !r) return r;
    if (auto r = update->bind_text(2, id); !r) return r;
    if (auto r = update->run(); !r) return r;
  }
  return {};
}

// Checks for the column first because SQLite's DROP COLUMN has no IF EXISTS form, and a database
// without the column must still pass this step.
StoreResult<void> drop_scope_group_id(Connection& conn) {
  bool present = false;
  {
    auto info = Statement::prepare(conn, "PRAGMA table_info(collections)");
    if (!info) return std::unexpected(info.error());
    for (;;) {
      auto row = info->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // Column 1 of table_info is the column's name.
      if (info->column_text(1) == "scope_group_id") present = true;
    }
  }
  if (!present) return {};
  return conn.exec("ALTER TABLE collections DROP COLUMN scope_group_id;");
}

// Reads the revisions of all items, deleted ones included, so the clock can't fall behind a
// deleted item. They are compared with Rev::compare() because a text maximum in SQL would order
// devices by bytes instead of UTF-16 units. An empty table gives an empty optional, and one
// malformed revision fails the call.
StoreResult<std::optional<store::Rev>> newest_rev(Connection& conn) {
  auto select = Statement::prepare(conn, "SELECT rev FROM items");
  if (!select) return std::unexpected(select.error());
  std::optional<store::Rev> newest;
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto rev = store::Rev::parse(select->column_text(0));
    if (!rev) return std::unexpected(StoreError::corrupt("a stored revision is not in the fixed-width form"));
    if (!newest || store::Rev::compare(*rev, *newest) > 0) newest = std::move(rev);
  }
  return newest;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
    // escaped as control characters. As it is they pass through unchanged, which keeps UTF-8 text
    // intact.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tandrill::schema
