// The local change feed: this device's own copies and collections after a
// cursor, in revision order, as snapshots for the sync client to push.

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "tandrill/store/store.hpp"
#include "tandrill/store/sync.hpp"

namespace tandrill::store {

namespace {

// One entry of the merged feed, keyed by its row's revision text.
struct Change {
  std::string key;
  std::variant<RawRow, CollectionRow> row;
};

StoreResult<void> bind_feed(sql::Statement& stmt, std::string_view device,
                            const std::optional<std::string>& after, std::int64_t bound) {
  if (auto r = stmt.bind_text(1, device); !r) return r;
  if (auto r = stmt.bind_optional_text(2, after); !r) return r;
  return stmt.bind_int64(3, bound);
}

StoreResult<std::vector<Change>> read_changes(sql::Connection& conn, std::string_view device,
                                              const std::optional<std::string>& after,
                                              std::int64_t bound) {
  std::vector<Change> out;
  auto items = sql::Statement::prepare(
      conn, "SELECT " + std::string(kItemColumns) +
                " FROM items i WHERE substr(i.rev, 22) = ?1 AND (?2 IS NULL OR i.rev > ?2) "
                "ORDER BY i.rev LIMIT ?3");
  if (!items) return std::unexpected(std::move(items.error()));
  if (auto r = bind_feed(*items, device, after, bound); !r) return std::unexpected(r.error());
  auto rows = collect_rows(*items);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (auto& row : *rows) {
    std::string key = row.rev;
    out.push_back(Change{std::move(key), std::move(row)});
  }

  auto collections = sql::Statement::prepare(
      conn, "SELECT " + std::string(kCollectionColumns) +
                " FROM collections WHERE substr(rev, 22) = ?1 AND (?2 IS NULL OR rev > ?2) "
                "ORDER BY rev LIMIT ?3");
  if (!collections) return std::unexpected(std::move(collections.error()));
  if (auto r = bind_feed(*collections, device, after, bound); !r) return std::unexpected(r.error());
  while (true) {
    auto more = collections->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto row = read_collection_row(*collections);
    if (!row) return std::unexpected(std::move(row.error()));
    std::string key = row->rev;
    out.push_back(Change{std::move(key), std::move(*row)});
  }
  return out;
}

}  // namespace

StoreResult<model::ChangesPage> SqliteItemStore::changes_since(const std::optional<std::string>& after,
                                                               std::int64_t limit) {
  if (limit < 1) return std::unexpected(StoreError::invalid(400, "Invalid limit"));
  if (after && !Rev::parse(*after)) return std::unexpected(StoreError::invalid(400, "Invalid rev"));
  // One more than asked shows whether the page is full.
  const std::int64_t bound =
      limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1;

  auto tx = sql::Transaction::deferred(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto changes = read_changes(conn_, rev_clock_.device_id(), after, bound);
  if (!changes) return std::unexpected(std::move(changes.error()));
  // Byte order of the keys (std::string compares as unsigned bytes); equal
  // keys keep copies before collections.
  std::ranges::stable_sort(*changes, {}, &Change::key);

  model::ChangesPage page;
  const auto keep = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(limit), changes->size()));
  if (changes->size() > keep) {
    page.next = (*changes)[keep - 1].key;
  } else {
    // Every qualifying row is in the page; the next one this device writes
    // sorts after the clock's current revision.
    auto current = rev_clock_.current_text(conn_);
    if (!current) return std::unexpected(std::move(current.error()));
    page.next = std::move(*current);
  }
  changes->resize(keep);

  for (auto& change : *changes) {
    if (auto* row = std::get_if<RawRow>(&change.row)) {
      auto tags = sorted_tags(conn_, row->id);
      if (!tags) return std::unexpected(std::move(tags.error()));
      auto snapshot = to_snapshot(std::move(*row), std::move(*tags));
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      page.items.push_back(std::move(*snapshot));
    } else {
      auto snapshot = to_collection_snapshot(std::move(std::get<CollectionRow>(change.row)));
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      page.collections.push_back(std::move(*snapshot));
    }
  }
  // Nothing was written: the read transaction ends with a rollback.
  tx->rollback();
  return page;
}

}  // namespace tandrill::store
