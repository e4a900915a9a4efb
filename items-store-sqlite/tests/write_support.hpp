#pragma once

// Pieces of the editing and deleting tests: collections planted with plain
// SQL, a bound account, a classifier that answers from a table, and a
// snapshot of every copy's stored state.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items_support.hpp"

namespace tandrill::store::testing {

// Answers by the exact text; an unknown text gets no decision.
class TableClassifier final : public Classifier {
 public:
  struct Shared {
    std::map<std::string, Classification> table;
    std::vector<ClassifyCall> calls;
  };
  explicit TableClassifier(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<Classification> classify(const ClassifyInput& input) const override {
    ClassifyCall call;
    if (input.text) call.text = std::string(*input.text);
    if (input.image) call.image = std::string(*input.image);
    call.file_count = input.file_count;
    shared_->calls.push_back(call);
    if (!input.text) return std::nullopt;
    auto it = shared_->table.find(std::string(*input.text));
    if (it == shared_->table.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class WriteFixture : public StoreFixture {
 protected:
  // Reopens the same file with the table classifier, or with none.
  explicit WriteFixture(bool with_classifier = true) {
    store_.reset();
    OpenOptions opts = options(clock_);
    if (with_classifier) opts.classifier = std::make_unique<TableClassifier>(table_);
    auto store = SqliteItemStore::open(db_path(), std::move(opts));
    if (!store) throw std::runtime_error("open failed: " + store.error().display());
    store_.emplace(std::move(*store));
  }

  void collection(std::string_view id, std::string_view role, bool deleted = false) {
    run_bound("INSERT INTO collections (id, name, created_at, updated_at, rev, deleted_at, role) "
              "VALUES (?1, 'c', 1, 1, '0000000000001-000000-x', " +
                  std::string(deleted ? "5" : "NULL") + ", ?2)",
              {id, role});
  }
  void place(std::string_view item, std::string_view collection_id) {
    run_bound("UPDATE items SET collection_id = ?1 WHERE id = ?2", {collection_id, item});
  }
  void bind_account(std::optional<std::string_view> account) {
    exec(conn(), "DELETE FROM sync_state WHERE key = 'boundUserId'");
    if (account) run_bound("INSERT INTO sync_state (key, value) VALUES ('boundUserId', ?1)", {*account});
  }
  std::optional<std::string> column(std::string_view item, std::string_view name) {
    auto stmt = sql::Statement::prepare(conn(), "SELECT " + std::string(name) + " FROM items WHERE id = ?1");
    if (!stmt) throw std::runtime_error(stmt.error().display());
    if (!stmt->bind_text(1, item)) throw std::runtime_error("bind");
    auto row = stmt->step();
    if (!row || !*row) throw std::runtime_error("no row for " + std::string(item));
    return stmt->column_optional_text(0);
  }
  // Every column of every copy, every tag link and both counters, as one text.
  std::string state() {
    return query_text(conn(),
                      "SELECT group_concat(x, char(10)) FROM (SELECT quote(id) || quote(text) || "
                      "quote(content_type) || quote(sub_type) || quote(updated_at) || quote(rev) || "
                      "quote(deleted_at) || quote(code_language) || quote(source_item_id) AS x FROM "
                      "items UNION ALL SELECT item_id || '/' || tag FROM item_tags UNION ALL "
                      "SELECT name FROM tags)")
               .value_or("") +
           "|" + clocks();
  }

  std::shared_ptr<TableClassifier::Shared> table_ = std::make_shared<TableClassifier::Shared>();
};

}  // namespace tandrill::store::testing
