#pragma once

// The open item store: one SQLite connection on the history file with the
// revision clock, the data directory, the shared clock and the classifier.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/store/error.hpp"
#include "tandrill/store/model.hpp"
#include "tandrill/store/model_collection.hpp"
#include "tandrill/store/model_filter.hpp"
#include "tandrill/store/model_sync.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/sql.hpp"
#include "tandrill/store/sync_state.hpp"
#include "tandrill/store/types.hpp"

namespace tandrill::model {
struct FilterOptionsRequest;
struct FilterOptionsPage;
}  // namespace tandrill::model

namespace tandrill::store {

struct NewItem;
struct EditorBinding;
struct AiEnrichment;
struct EditorSnapshot;
struct DeleteResult;
struct RemoteChanges;

inline constexpr std::string_view kDatabaseFileName = "tandrill.db";
inline constexpr int kBusyTimeoutMs = 5000;

struct OpenOptions {
  std::string device_id;
  std::shared_ptr<const Clock> clock;      // required
  std::unique_ptr<Classifier> classifier;  // may be empty: nothing is classified
};

// Used by one thread at a time: the connection has no mutex of its own. The
// handle may move between threads.
class SqliteItemStore {
 public:
  // Creates missing parent folders (0700) and the file (0600), configures the
  // connection (busy timeout, foreign keys, WAL) and migrates the schema.
  static StoreResult<SqliteItemStore> open(const std::filesystem::path& path, OpenOptions options);

  SqliteItemStore(SqliteItemStore&&) noexcept = default;
  SqliteItemStore& operator=(SqliteItemStore&&) noexcept = default;

  sql::Connection& connection() { return conn_; }
  // Ends any open transaction and closes the connection, which merges the
  // WAL journal into the history file and removes it, so the file alone holds
  // every copy. Every later call fails with a storage error.
  StoreResult<void> close();
  bool is_open() const { return static_cast<bool>(conn_); }
  // True when SQLite could open the history file for reading only (the file
  // or its folder cannot be written by this user). Such a store is opened
  // without any write, so the file stays as it is; every change fails with
  // SQLite's "attempt to write a readonly database".
  bool read_only() const { return read_only_; }
  const RevClock& rev_clock() const { return rev_clock_; }
  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<const Clock>& shared_clock() const { return clock_; }
  std::int64_t now_ms() const { return clock_->now_ms(); }
  // Null when no classifier was given.
  const Classifier* classifier() const { return classifier_.get(); }
  // The parent of the opened path; empty for a bare file name.
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Creating copies. The caller supplies a fresh id; a tombstone with it is
  // replaced, a live copy refuses it (409).
  StoreResult<model::Item> create_item(NewItem item);
  // Stored only while the store is still bound to `account` (410 otherwise).
  StoreResult<model::Item> create_editor_item(NewItem item, std::optional<std::string> account);
  StoreResult<model::Item> create_item_bound(NewItem item, std::optional<EditorBinding> binding);

  // Reading copies.
  StoreResult<model::Item> get_item(std::string_view id);
  StoreResult<std::vector<std::string>> item_tags(std::string_view id);

  // The history list and its counts.
  StoreResult<model::ItemsPage> get_items_page(const model::ItemsFilter& filter,
                                               const model::PageRequest& request);
  StoreResult<std::uint64_t> get_items_total(const model::ItemsFilter& filter);
  // Live copies of the filter's collections (all when it names none) that
  // arrived after `since` and that the filter hides.
  StoreResult<std::uint64_t> count_hidden_arrivals(const model::ItemsFilter& filter,
                                                   std::uint64_t since);
  StoreResult<std::uint64_t> arrival_mark();
  // ISO time of the oldest live copy's creation. The answer is kept while
  // nothing has written to the file since it was read, and follows the
  // copies this store creates.
  StoreResult<std::optional<std::string>> get_earliest_created_at();

  // Ranked search: at most 256 candidates from the trigram index, ranked in
  // memory, paged by search cursor; never any totals. `limit` is checked.
  StoreResult<model::ItemsPage> get_ranked_page(const model::ItemsFilter& filter,
                                                const model::PageRequest& request,
                                                std::int64_t limit);

  // Editing copies. A missing copy is "Copy not found" (404) for every text
  // change, update_item included.
  StoreResult<void> update_item(std::string_view id, std::string_view text);
  StoreResult<model::Item> patch_item(std::string_view id, std::string_view text);
  StoreResult<model::Item> patch_item_if_text(std::string_view id, std::string_view text,
                                              std::string_view expected);
  StoreResult<model::Item> patch_editor_item(std::string_view id, std::string_view text,
                                             std::string_view expected,
                                             std::optional<std::string> account);
  StoreResult<model::Item> patch_text(std::string_view id, std::string_view text,
                                      std::optional<std::string_view> expected,
                                      const std::optional<EditorBinding>& binding);
  // True when the copy changed; false for a missing or stale copy.
  StoreResult<bool> apply_ai_enrichment(const AiEnrichment& enrichment);
  StoreResult<EditorSnapshot> editor_snapshot(std::optional<std::string_view> id);

  // Deleting copies: the tombstoned ids and the derived copies unlinked.
  StoreResult<DeleteResult> delete_with_changes(const model::DeleteArgs& request);

  // Tags. Every failure leaves the database as it was.
  StoreResult<void> create_tag(std::string_view name);
  StoreResult<void> rename_tag(std::string_view from, std::string_view to);
  StoreResult<void> delete_tag(std::string_view name);
  StoreResult<void> attach_tag(std::string_view item_id, std::string_view name);
  StoreResult<void> detach_tag(std::string_view item_id, std::string_view name);
  // Every tag, carried or not, in byte order.
  StoreResult<std::vector<std::string>> list_tags();

  // One page of one facet list, read in one deferred transaction.
  StoreResult<model::FilterOptionsPage> get_filter_options(const model::FilterOptionsRequest& request);

  // Collections. Only the owner's role may change or delete one; a tombstone
  // keeps its id from being created again.
  StoreResult<model::Collection> create_collection_with_settings(
      std::string_view id, const model::CollectionSettings& settings);
  StoreResult<model::Collection> update_collection(std::string_view id,
                                                   const model::CollectionSettings& settings);
  StoreResult<model::Collection> rename_collection(std::string_view id, std::string_view name);
  // The live copies taken out of the collection, in select order.
  StoreResult<std::vector<std::string>> delete_collection(std::string_view id);
  StoreResult<std::vector<model::Collection>> list_collections();
  // All or nothing: every selected copy not yet in the target moves, or none.
  StoreResult<model::MoveItemsResult> move_items(const model::MoveItemsArgs& request);

  // Sync bookkeeping. A value of none deletes the key.
  StoreResult<std::optional<std::string>> get_sync_state(SyncStateKey key);
  StoreResult<void> set_sync_state(SyncStateKey key, const std::optional<std::string>& value);

  // This device's own changes after `after`, in revision order, at most
  // `limit` of them, read in one transaction that is always rolled back.
  StoreResult<model::ChangesPage> changes_since(const std::optional<std::string>& after,
                                                std::int64_t limit);

  // Applies one pulled page all or nothing: every snapshot is checked before
  // the transaction, then removed collections, collection snapshots and copy
  // snapshots are written in one immediate transaction.
  StoreResult<RemoteChanges> apply_remote_with_removals(
      const std::vector<model::ItemSnapshot>& snapshots,
      const std::vector<model::CollectionSnapshot>& collections,
      const std::vector<std::string>& removed_collections);

  // The copies the sync service refused, kept per bound account.
  StoreResult<void> record_rejected(const std::vector<model::RejectedSyncInput>& entries);
  StoreResult<std::vector<model::RejectedSyncItem>> list_rejected();
  StoreResult<void> discard_rejected_for_user(const std::vector<std::string>& item_ids,
                                              const std::optional<std::string>& expected_user_id);
  // Releases this data directory's asset owner once nothing holds it.
  void settle_asset_owner();

  // Empties the history and its sync state; rejected copies stay when asked.
  StoreResult<void> reset_all_preserving_recovery(bool preserve_recovery);
  // Replaces the live copy's asset keys; its revision stays, so this is no
  // change for the feed. An unknown id or a tombstone changes nothing.
  StoreResult<void> set_asset_keys(std::string_view id, const model::AssetKeys& keys);

 private:
  SqliteItemStore(RevClock rev_clock, std::filesystem::path data_dir, sql::Connection conn,
                  std::shared_ptr<const Clock> clock, std::unique_ptr<Classifier> classifier)
      : rev_clock_(std::move(rev_clock)),
        data_dir_(std::move(data_dir)),
        conn_(std::move(conn)),
        clock_(std::move(clock)),
        classifier_(std::move(classifier)) {}

  RevClock rev_clock_;
  std::filesystem::path data_dir_;
  sql::Connection conn_;
  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<Classifier> classifier_;
  bool read_only_ = false;

  // What has been written to the file: rows changed through this connection
  // and commits of other connections. Equal marks mean the same contents.
  struct WriteMark {
    std::int64_t changes = 0;
    std::int64_t data_version = 0;
    bool operator==(const WriteMark&) const = default;
  };
  StoreResult<WriteMark> write_mark();
  // The oldest live creation time (ms) as of `mark`.
  struct Earliest {
    WriteMark mark;
    std::optional<std::int64_t> ms;
  };
  std::optional<Earliest> earliest_;
  // After this store alone inserted one live copy created at `created_ms`
  // since `before`, the kept earliest time moves along with it.
  void follow_created(const WriteMark& before, std::int64_t created_ms);
};

}  // namespace tandrill::store
