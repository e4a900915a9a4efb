/*
 * Gives store tests a real SQLite store in a temporary directory, with time and classification
 * under the test's control. The store owns the classifier, so the test keeps the other end of a
 * shared block: it sets the answer there and reads the recorded calls back from it. Helpers that
 * write rows directly go through the store's own connection, past the store's methods. Setup steps
 * that fail throw, which gtest reports as a failure of the running test.
 */
#pragma once

// A store on a fresh file with a settable clock and a classifier that
// records what it was asked, and helpers to build and plant copies.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/ids.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/store.hpp"
#include "test_support.hpp"

namespace tandrill::store::testing {

struct ClassifyCall {
  std::optional<std::string> text;
  std::optional<std::string> image;
  std::size_t file_count = 0;
  friend bool operator==(const ClassifyCall&, const ClassifyCall&) = default;
};

class RecordingClassifier final : public Classifier {
 public:
  struct Shared {
    std::vector<ClassifyCall> calls;
    // Stays empty until a test sets it, so classification gives no result by default.
    std::optional<Classification> answer;
  };
  explicit RecordingClassifier(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<Classification> classify(const ClassifyInput& input) const override {
    ClassifyCall call;
    // Copied into owned strings, so the record does not depend on the input after the call
    // returns.
    if (input.text) call.text = std::string(*input.text);
    if (input.image) call.image = std::string(*input.image);
    call.file_count = input.file_count;
    // The method is const, but constness stops at the pointer, so the shared block can still be
    // changed.
    shared_->calls.push_back(std::move(call));
    return shared_->answer;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// An id of the copy-id form, distinct per `n`.
inline std::string item_id(int n) {
  std::string id = "item" + std::to_string(n);
  // Pads to 21 characters: 7 gives "item7" followed by 16 underscores.
  id.resize(21, '_');
  return id;
}

inline NewItem text_item(std::string id, std::string text, std::string source = "clipboard") {
  NewItem item;
  item.id = std::move(id);
  item.source = std::move(source);
  item.text = std::move(text);
  return item;
}

class StoreFixture : public ::testing::Test {
 protected:
  // ASSERT macros cannot be used in a constructor, hence the throw when opening fails.
  explicit StoreFixture(bool with_classifier = true) {
    OpenOptions opts = options(clock_);
    if (with_classifier) opts.classifier = std::make_unique<RecordingClassifier>(classified_);
    auto store = SqliteItemStore::open(dir_ / "tandrill.db", std::move(opts));
    if (!store) throw std::runtime_error("open failed: " + store.error().display());
    store_.emplace(std::move(*store));
  }

  SqliteItemStore& store() { return *store_; }
  sql::Connection& conn() { return store_->connection(); }
  std::filesystem::path db_path() const { return dir_ / "tandrill.db"; }

  model::Item create(NewItem item) {
    auto created = store().create_item(std::move(item));
    if (!created) throw std::runtime_error("create failed: " + created.error().display());
    return std::move(*created);
  }
  model::Item create_text(int n, std::string text) { return create(text_item(item_id(n), std::move(text))); }

  void tag(std::string_view id, std::string_view tag) {
    // The name may already be there from another copy, so a repeat is ignored.
    run_bound("INSERT OR IGNORE INTO tags (name) VALUES (?1)", {tag});
    run_bound("INSERT INTO item_tags (item_id, tag) VALUES (?1, ?2)", {id, tag});
  }
  void run_bound(std::string_view sql, std::initializer_list<std::string_view> texts) {
    auto stmt = sql::Statement::prepare(conn(), sql);
    if (!stmt) throw std::runtime_error(stmt.error().display());
    int i = 0;
    for (auto t : texts) {
      // SQLite numbers its parameters from 1, so the index is raised before use.
      if (!stmt->bind_text(++i, t)) throw std::runtime_error("bind");
    }
    if (auto r = stmt->run(); !r) throw std::runtime_error(r.error().display());
  }
  void tombstone(std::string_view id, std::int64_t at = 1) {
    exec(conn(), "UPDATE items SET deleted_at = " + std::to_string(at) + " WHERE id = '" +
                     std::string(id) + "'");
  }
  // The two counter rows, as text, to see that a failure left them alone.
  std::string clocks() {
    // quote() turns NULL into text. Without it one NULL column would make the joined row NULL, and
    // group_concat would skip that row.
    return query_text(conn(), "SELECT group_concat(x, '|') FROM (SELECT quote(last_ms) || ',' || "
                              "quote(counter) || ',' || quote(device_id) AS x FROM rev_clock "
                              "UNION ALL SELECT quote(seq) FROM arrival_clock)")
        .value_or("");
  }
  std::int64_t item_count() { return query_int(conn(), "SELECT COUNT(*) FROM items"); }

  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'700'000'000'000);
  std::shared_ptr<RecordingClassifier::Shared> classified_ =
      std::make_shared<RecordingClassifier::Shared>();
  // Declared last so that it is destroyed first, closing the database before dir_ goes away.
  std::optional<SqliteItemStore> store_;
};

}  // namespace tandrill::store::testing
