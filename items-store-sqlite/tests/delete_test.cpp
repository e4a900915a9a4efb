// Deleting copies: which copies a request selects, what a tombstone keeps,
// how derived copies are unlinked, and the collection write check.

#include <gtest/gtest.h>

#include <functional>

#include "tandrill/store/delete.hpp"
#include "tandrill/store/write_check.hpp"
#include "write_support.hpp"

namespace tandrill::store::testing {
namespace {

namespace json = base::json;
using model::DeleteArgs;
using model::ItemsFilter;

DeleteArgs by_ids(std::vector<std::string> ids) {
  DeleteArgs a;
  a.item_ids = std::move(ids);
  return a;
}

// Leaves item_ids empty on purpose: as soon as ids are listed they choose the copies and the
// filter no longer does.
DeleteArgs by_filter(ItemsFilter f, std::vector<std::string> excluded = {}) {
  DeleteArgs a;
  a.filter = std::move(f);
  a.excluded_item_ids = std::move(excluded);
  return a;
}

ItemsFilter searching(std::string text) {
  ItemsFilter f;
  f.search = std::move(text);
  return f;
}

class DeleteTest : public WriteFixture {
 protected:
  // The derived copy comes first, its source second. The column is written directly, which lets
  // tests build links such as a copy pointing at itself.
  void link(int derived, int source) {
    run_bound("UPDATE items SET source_item_id = ?1 WHERE id = ?2", {item_id(source), item_id(derived)});
  }
  std::vector<std::string> live() {
    std::vector<std::string> out;
    auto stmt = sql::Statement::prepare(conn(), "SELECT id FROM items WHERE deleted_at IS NULL ORDER BY id");
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  std::vector<std::string> ids(std::initializer_list<int> ns) {
    std::vector<std::string> out;
    for (int n : ns) out.push_back(item_id(n));
    return out;
  }
};

TEST_F(DeleteTest, ChoosingByIds) {
  for (int i = 1; i <= 3; ++i) create_text(i, "t");
  tombstone(item_id(3));
  struct Case {
    const char* name;
    DeleteArgs args;
    std::vector<std::string> deleted;
  };
  // All three selectors are filled with different answers: the list names copy 2, item_id names
  // copy 1, and the filter would match every live copy. Getting only copy 2 shows that the list
  // wins.
  DeleteArgs with_one = by_ids({item_id(2)});
  with_one.item_id = item_id(1);
  with_one.filter = searching("*");
  DeleteArgs one;
  one.item_id = item_id(1);
  DeleteArgs empty_one;
  empty_one.item_id = "";
  const Case cases[] = {
      {"repeated id", by_ids({item_id(1), item_id(2), item_id(1)}), ids({1, 2})},
      {"unknown, malformed and deleted ids", by_ids({item_id(9), "bad", item_id(3)}), {}},
      {"only itemIds count", with_one, ids({2})},
      {"itemId", one, ids({1})},
      {"empty itemId", empty_one, {}},
      {"nothing", DeleteArgs{}, {}},
  };
  for (const auto& c : cases) {
    // The selection is rolled back, so every case starts from the same rows.
    exec(conn(), "BEGIN");
    auto victims = delete_victims(conn(), c.args);
    exec(conn(), "ROLLBACK");
    ASSERT_TRUE(victims) << c.name;
    EXPECT_EQ(*victims, c.deleted) << c.name;
  }
  // Copy 1 is named twice and copy 9 does not exist, yet the call succeeds and reports copy 1
  // once.
  auto r = store().delete_with_changes(by_ids({item_id(1), item_id(9), item_id(1)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, ids({1}));
  EXPECT_TRUE(r->touched.empty());
  EXPECT_EQ(live(), ids({2}));
  // Deleting a copy that is already a tombstone is a success with an empty result, so a caller may
  // repeat a request.
  auto again = store().delete_with_changes(by_ids({item_id(1)}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, DeleteResult{});
}

TEST_F(DeleteTest, FilterCriteria) {
  create_text(1, "alpha");
  tag(item_id(1), "t");
  create_text(2, "beta");
  struct Case {
    const char* name;
    std::function<void(ItemsFilter&)> set;
    std::vector<std::string> chosen;
  };
  // A filter whose criteria are all absent or empty selects nothing, not everything; taking every
  // copy needs an explicit "*". A range with an empty string on one side counts as open on that
  // side, which is why "since" with an empty end still finds both copies.
  const Case cases[] = {
      {"no criterion", [](ItemsFilter&) {}, {}},
      {"empty search", [](ItemsFilter& f) { f.search = ""; }, {}},
      {"null collection", [](ItemsFilter& f) { f.collection = json::Value(nullptr); }, {}},
      {"empty collections", [](ItemsFilter& f) { f.collections = std::vector<json::Value>{}; }, {}},
      {"empty range", [](ItemsFilter& f) { f.range = model::ItemsRange{"", ""}; }, {}},
      {"star", [](ItemsFilter& f) { f.search = "*"; }, ids({1, 2})},
      {"search", [](ItemsFilter& f) { f.search = "alp"; }, ids({1})},
      {"tag", [](ItemsFilter& f) { f.tags = {"t"}; }, ids({1})},
      {"source", [](ItemsFilter& f) { f.sources = {{"origin", "clipboard"}}; }, ids({1, 2})},
      {"type", [](ItemsFilter& f) { f.types = {"code"}; }, {}},
      {"since", [](ItemsFilter& f) { f.range = model::ItemsRange{"2000-01-01T00:00:00.000Z", ""}; },
       ids({1, 2})},
      {"before", [](ItemsFilter& f) { f.range = model::ItemsRange{std::nullopt, "2000-01-01T00:00:00.000Z"}; },
       {}},
      {"collection", [](ItemsFilter& f) { f.collection = json::Value{{"id", "default"}}; }, ids({1, 2})},
      {"collections",
       [](ItemsFilter& f) { f.collections = std::vector<json::Value>{json::Value{{"id", "default"}}}; },
       ids({1, 2})},
  };
  for (const auto& c : cases) {
    ItemsFilter f;
    c.set(f);
    auto victims = delete_victims(conn(), by_filter(f));
    ASSERT_TRUE(victims) << c.name << ": " << victims.error();
    // The order in which a filter yields its victims is not part of this test, so they are sorted
    // before comparing.
    std::sort(victims->begin(), victims->end());
    EXPECT_EQ(*victims, c.chosen) << c.name;
  }
}

TEST_F(DeleteTest, ExclusionsAndTheirCap) {
  for (int i = 1; i <= 4; ++i) create_text(i, "t");
  // 498 entries for the same id plus two more make exactly 500, which is still accepted. The cap
  // therefore counts entries and not distinct ids, since there are just three different ones here.
  // "*" matches copies 1 to 4, and leaving out 2 and 3 gives 1 and 4.
  std::vector<std::string> excluded(498, item_id(99));
  excluded.push_back(item_id(2));
  excluded.push_back(item_id(3));
  auto r = store().delete_with_changes(by_filter(searching("*"), excluded));
  ASSERT_TRUE(r) << r.error();
  std::sort(r->deleted.begin(), r->deleted.end());
  EXPECT_EQ(r->deleted, ids({1, 4}));
  EXPECT_EQ(live(), ids({2, 3}));

  // Taken after the successful delete, so the comparison at the end covers the three refused calls
  // that follow.
  const std::string before = state();
  const StoreError too_many = StoreError::invalid(413, "Too many excluded copy IDs");
  // This is entry 501, the first one over the cap.
  excluded.push_back(item_id(98));
  EXPECT_EQ(store().delete_with_changes(by_filter(searching("*"), excluded)).error(), too_many);
  // The cap holds even when ids are listed and the filter is absent, so the length is checked
  // whichever way the copies are chosen.
  DeleteArgs listed = by_ids({item_id(2)});
  listed.excluded_item_ids = excluded;
  EXPECT_EQ(store().delete_with_changes(listed).error(), too_many);
  // The filter is checked even when itemIds choose.
  DeleteArgs bad_filter = by_ids({item_id(2)});
  bad_filter.filter = ItemsFilter{};
  bad_filter.filter->types = {"Text"};
  EXPECT_EQ(store().delete_with_changes(bad_filter).error(), StoreError::invalid(400, "Invalid type"));
  EXPECT_EQ(state(), before);
}

TEST_F(DeleteTest, TombstoneKeepsItsPlaceAndLosesItsContent) {
  collection("colShared____________", "editor");
  NewItem source = text_item(item_id(1), "source");
  create(std::move(source));
  NewItem item = text_item(item_id(2), "secret");
  item.content_type = "code";
  item.sub_type = "python";
  item.derivation_kind = "rephrased";
  item.source_item_id = item_id(1);
  item.source_app = model::SourceApp{"org.example.app", "App", std::nullopt};
  item.files = std::vector<model::ItemFile>{{"a.txt", std::nullopt, 1, "asset-a"}};
  clock_->set(1'700'000'000'500);
  create(std::move(item));
  tag(item_id(2), "kept-name");
  place(item_id(2), "colShared____________");
  // Fills two more columns that the tombstone must clear; if they stayed NULL, the later check on
  // them would pass without proving anything.
  run_bound("UPDATE items SET code_language = 'py', asset_keys = '{}' WHERE id = ?1", {item_id(2)});
  // quote() turns NULL into the text NULL. Without it, a single NULL column would make the whole
  // concatenation NULL, and the comparison before and after would hold whatever happened to the
  // other columns.
  const std::string kept = "SELECT quote(created_at) || quote(updated_at) || quote(collection_id) || "
                           "quote(derivation_kind) || quote(source_item_id) || quote(source) || "
                           "quote(arrival_seq) FROM items WHERE id = '" + item_id(2) + "'";
  const auto before = query_text(conn(), kept);
  const auto rev = column(item_id(2), "rev");

  // The clock moves on before the delete, so deleted_at can be matched to the exact new time,
  // while updated_at, one of the kept columns, must not follow it.
  clock_->set(1'800'000'000'000);
  auto r = store().delete_with_changes(by_ids({item_id(2)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(query_text(conn(), kept), before);
  EXPECT_EQ(column(item_id(2), "deleted_at"), "1800000000000");
  EXPECT_NE(column(item_id(2), "rev"), rev);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE id = '" + item_id(2) +
                                  "' AND text IS NULL AND image IS NULL AND files_json IS NULL AND "
                                  "content_type IS NULL AND sub_type IS NULL AND source_app IS NULL "
                                  "AND item_source IS NULL AND code_language IS NULL AND "
                                  "rich_content IS NULL AND asset_keys IS NULL"),
            1);
  // The links between the copy and its tags go, but the tag itself stays in the list of names even
  // with no copy left to carry it.
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM item_tags"), 0);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM tags WHERE name = 'kept-name'"), 1);
  // The index no longer finds the text.
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM item_search WHERE item_search MATCH '\"secret\"'"), 0);
}

TEST_F(DeleteTest, DerivedCopiesAreUnlinked) {
  create_text(1, "source");
  create_text(2, "derived a");
  create_text(3, "derived b");
  link(2, 1);
  link(3, 1);
  // Copy 4 has no link to the source, so its absence from touched shows that unrelated copies are
  // left alone.
  NewItem kept = text_item(item_id(4), "x");
  create(std::move(kept));
  // Gives copy 2 a derivation kind, to show that unlinking clears the pointer to the source but
  // keeps the record of how the copy was made.
  run_bound("UPDATE items SET derivation_kind = 'translated_text' WHERE id = ?1", {item_id(2)});
  const auto rev2 = column(item_id(2), "rev");
  const auto rev3 = column(item_id(3), "rev");

  auto r = store().delete_with_changes(by_ids({item_id(1)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, ids({1}));
  EXPECT_EQ(r->touched, ids({2, 3}));
  EXPECT_EQ(column(item_id(2), "source_item_id"), std::nullopt);
  EXPECT_EQ(column(item_id(3), "source_item_id"), std::nullopt);
  EXPECT_EQ(column(item_id(2), "derivation_kind"), "translated_text");
  EXPECT_NE(column(item_id(2), "rev"), rev2);
  EXPECT_NE(column(item_id(3), "rev"), rev3);
  EXPECT_EQ(column(item_id(2), "deleted_at"), std::nullopt);

  create_text(5, "source");
  create_text(6, "derived a");
  create_text(7, "derived b");
  link(6, 5);
  link(7, 5);
  // Copy 6 is derived from 5 and is deleted in the same call. It is reported as deleted only, so
  // touched holds just the derived copies that are still live, here copy 7.
  auto both = store().delete_with_changes(by_ids({item_id(5), item_id(6)}));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->deleted, ids({5, 6}));
  EXPECT_EQ(both->touched, ids({7}));
}

TEST_F(DeleteTest, OneReadOnlyCopyStopsTheWholeDelete) {
  collection("colViewer____________", "viewer");
  collection("colGone______________", "owner", true);
  for (int i = 1; i <= 4; ++i) create_text(i, "t");
  place(item_id(3), "colViewer____________");
  place(item_id(4), "colGone______________");
  const std::string before = state();
  // Copies 1 and 2 could be deleted on their own, but copy 3 sits in a viewer collection. The
  // whole call is refused and the state stays as it was, so a delete is all or nothing.
  auto r = store().delete_with_changes(by_filter(searching("*")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::invalid(403, "Collection is read-only"));
  EXPECT_EQ(state(), before);
  // A collection id without a row is a different error from a read-only one: 404 and not 403. Copy
  // 1, named before the failing copy, must stay live too.
  place(item_id(3), "colNoRow_____________");
  EXPECT_EQ(store().delete_with_changes(by_ids(ids({1, 3}))).error(),
            StoreError::invalid(404, "Collection not found"));
  EXPECT_EQ(live(), ids({1, 2, 3, 4}));
  // A deleted collection's copies count as default.
  auto gone = store().delete_with_changes(by_ids(ids({4, 1})));
  ASSERT_TRUE(gone) << gone.error();
  // With listed ids the result follows the order of the request, so 4 comes before 1.
  EXPECT_EQ(gone->deleted, ids({4, 1}));
}

TEST_F(DeleteTest, AFailedRevisionDeletesNothing) {
  for (int i = 1; i <= 3; ++i) create_text(i, "t");
  // The counter is one short of its cap at this millisecond: the second
  // revision of the call cannot be issued.
  exec(conn(), "UPDATE rev_clock SET counter = 999998, last_ms = " + std::to_string(clock_->now_ms()));
  // Copy 1 can still get revision counter 999999, and copy 2 then fails. The work already done for
  // copy 1 has to be undone along with the rest.
  const std::string before = state();
  auto r = store().delete_with_changes(by_ids(ids({1, 2, 3})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::ClockFailure);
  EXPECT_EQ(state(), before);
}

// The write check on its own.
TEST_F(DeleteTest, RequireItemWrite) {
  collection("colOwner_____________", "owner");
  collection("colEditor____________", "editor");
  collection("colViewer____________", "viewer");
  // Roles are compared with their exact case, so "Owner" gives no right to write and ends up
  // read-only.
  collection("colCaps______________", "Owner");
  // This check answers 404 for a deleted collection, although deleting a copy inside one succeeds.
  // The rule that such copies count as default is therefore not part of this function, and a
  // caller that wants it has to apply it itself.
  collection("colDeleted___________", "owner", true);
  struct Case {
    const char* id;
    std::optional<StoreError> error;
  };
  const StoreError read_only = StoreError::invalid(403, "Collection is read-only");
  const StoreError not_found = StoreError::invalid(404, "Collection not found");
  const Case cases[] = {
      {"default", std::nullopt},
      {"colOwner_____________", std::nullopt},
      {"colEditor____________", std::nullopt},
      {"colViewer____________", read_only},
      {"colCaps______________", read_only},
      {"colDeleted___________", not_found},
      {"colMissing___________", not_found},
  };
  for (const auto& c : cases) {
    auto r = require_item_write(conn(), c.id);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.id;
    } else {
      EXPECT_TRUE(r) << c.id;
    }
  }
  // "default" needs no collection row, nor even the table.
  exec(conn(), "DROP TABLE collections");
  EXPECT_TRUE(require_item_write(conn(), "default"));
  // A missing table is a storage failure and must not be reported as a missing collection. The
  // drop comes last because the cases above need the table.
  EXPECT_EQ(require_item_write(conn(), "colOwner_____________").error().kind(), StoreError::Kind::Storage);
}

// ---------------------------------------------------------------------------
// The unlinking scan against the per-copy lookup it replaces.

// Deletes with the statements in the order of the plain algorithm: tag links
// first, then the tombstone, then the lookup "SELECT id FROM items WHERE
// source_item_id = ?1 AND deleted_at IS NULL" for the copies derived from it.
DeleteResult delete_by_lookup(SqliteItemStore& s, const DeleteArgs& request) {
  auto& conn = s.connection();
  // Read once, so every revision and every deleted_at of the call is based on the same
  // millisecond.
  const std::int64_t now = s.now_ms();
  exec(conn, "BEGIN IMMEDIATE");
  auto victims = delete_victims(conn, request).value();
  DeleteResult out;
  // Binds the values in order and returns the first column of all rows. The rows are collected
  // before returning, so the loop over derived copies below updates source_item_id only after the
  // query on that same column has finished.
  auto run = [&](std::string_view sql, std::vector<std::variant<std::int64_t, std::string>> values) {
    auto stmt = sql::Statement::prepare(conn, sql).value();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers its parameters from 1, the vector from 0.
      const int at = static_cast<int>(i) + 1;
      if (auto* n = std::get_if<std::int64_t>(&values[i])) {
        (void)stmt.bind_int64(at, *n);
      } else {
        (void)stmt.bind_text(at, std::get<std::string>(values[i]));
      }
    }
    std::vector<std::string> rows;
    while (stmt.step().value()) rows.push_back(stmt.column_text(0));
    return rows;
  };
  for (const auto& id : victims) {
    // A victim takes its own revision before the copies derived from it take theirs.
    auto rev = s.rev_clock().next_rev(conn, now).value();
    run("DELETE FROM item_tags WHERE item_id = ?1", {id});
    run("UPDATE items SET deleted_at = ?1, rev = ?2, text = NULL, image = NULL, files_json = NULL, "
        "content_type = NULL, sub_type = NULL, source_app = NULL, item_source = NULL, "
        "code_language = NULL, rich_content = NULL, asset_keys = NULL WHERE id = ?3",
        {now, rev, id});
    // The lookup runs after the tombstone is written, so a copy linked to itself is no longer live
    // and is not found as its own child. With 1 linked to 1 and 2 linked to 1, deleting 1 unlinks
    // just copy 2, and the tombstone keeps its link to itself.
    for (const auto& child : run("SELECT id FROM items WHERE source_item_id = ?1 AND deleted_at IS NULL", {id})) {
      auto child_rev = s.rev_clock().next_rev(conn, now).value();
      run("UPDATE items SET source_item_id = NULL, rev = ?1 WHERE id = ?2", {child_rev, child});
      out.touched.push_back(child);
    }
  }
  exec(conn, "COMMIT");
  // A copy may be unlinked first and deleted later in the same call. For the chain 1, 2, 3, 4 with
  // victims 1 and 2, touched collects 2 and 3, and this step leaves 3. Copy 2 has then used two
  // revisions, one for the unlinking and one for its tombstone.
  std::erase_if(out.touched, [&](const std::string& t) {
    return std::find(victims.begin(), victims.end(), t) != victims.end();
  });
  // The victims are moved out only now because the step above still searches them.
  out.deleted = std::move(victims);
  return out;
}

// Runs each case on two fresh databases with the same clock, one through the store and one through
// the reference. Since revisions are compared too, the store must also unlink derived copies in
// the same order and not merely reach the same set.
TEST(DeleteUnlinking, SameResultAsThePlainAlgorithm) {
  struct Copy {
    int n;
    std::int64_t at;
    std::optional<int> source;
  };
  struct Case {
    const char* name;
    std::vector<Copy> copies;
    std::vector<int> victims;  // empty: delete everything by filter
  };
  // Creation order is table order; update times give the index another one.
  const std::vector<Copy> chain{{1, 1000, std::nullopt}, {2, 2000, 1}, {3, 3000, 2}, {4, 4000, 3}};
  const std::vector<Copy> fan{{1, 5000, std::nullopt}, {2, 4000, 1}, {3, 1000, 1}, {4, 3000, 1}, {5, 2000, 3}};
  // The order of victims changes what remains. Deleting 1 and then 2 clears the link of copy 2
  // before it becomes a tombstone. Deleting 3, 2, 1 finds each derived victim already dead when
  // its source goes, so 3 and 2 keep their links. In the last case copy 2 hangs on copy 3, which
  // stays, so nothing is touched.
  const Case cases[] = {
      {"chain from the root", chain, {1, 2}},
      {"chain from the leaf", chain, {3, 2, 1}},
      {"whole chain by filter", chain, {}},
      {"self link", {{1, 1000, 1}, {2, 2000, 1}}, {1}},
      {"source then derived", {{1, 1000, std::nullopt}, {2, 2000, 1}}, {1, 2}},
      {"derived then source", {{1, 1000, std::nullopt}, {2, 2000, 1}}, {2, 1}},
      {"fan out, newer first in the table", fan, {1}},
      {"fan out with a derived victim", fan, {3, 1}},
      {"fan out by filter", fan, {}},
      {"link to a copy that is not deleted", {{1, 1000, std::nullopt}, {2, 2000, 3}, {3, 500, std::nullopt}}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> revs[2];
    DeleteResult results[2];
    for (int side = 0; side < 2; ++side) {
      TempDir dir;
      auto clock = std::make_shared<FakeClock>(1000);
      auto s = SqliteItemStore::open(dir / "tandrill.db", options(clock)).value();
      for (const auto& copy : c.copies) {
        clock->set(copy.at);
        ASSERT_TRUE(s.create_item(text_item(item_id(copy.n), "text " + std::to_string(copy.n))));
        exec(s.connection(), "INSERT OR IGNORE INTO tags (name) VALUES ('tag1'), ('tag2')");
        exec(s.connection(), "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(copy.n) +
                                 "', 'tag1'), ('" + item_id(copy.n) + "', 'tag2')");
      }
      // Links are set in a second pass because a source may be created after its derived copy, as
      // with 2 and 3 in the last case.
      for (const auto& copy : c.copies) {
        if (!copy.source) continue;
        exec(s.connection(), "UPDATE items SET source_item_id = '" + item_id(*copy.source) +
                                 "' WHERE id = '" + item_id(copy.n) + "'");
      }
      // Later than every creation time used in the cases, and the same for both sides, so their
      // revisions can be compared.
      clock->set(9000);
      DeleteArgs args = c.victims.empty() ? by_filter(searching("*")) : DeleteArgs{};
      for (int v : c.victims) args.item_ids.push_back(item_id(v));
      if (side == 0) {
        auto r = s.delete_with_changes(args);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        results[side] = *r;
      } else {
        results[side] = delete_by_lookup(s, args);
      }
      auto stmt = sql::Statement::prepare(
                      s.connection(), "SELECT id || ' ' || rev || ' ' || quote(source_item_id) || "
                                      "' ' || quote(deleted_at) FROM items ORDER BY id")
                      .value();
      while (stmt.step().value()) revs[side].push_back(stmt.column_text(0));
      // The search index and the tag links end the same way too.
      revs[side].push_back(query_text(s.connection(),
                                      "SELECT group_concat(rowid || ':' || document, '|') FROM "
                                      "(SELECT rowid, document FROM item_search ORDER BY rowid)")
                               .value_or(""));
      revs[side].push_back(
          query_text(s.connection(), "SELECT group_concat(item_id || '/' || tag, '|') FROM item_tags")
              .value_or(""));
      revs[side].push_back(query_text(s.connection(), "SELECT group_concat(rowid, '|') FROM item_search "
                                                      "WHERE item_search MATCH '\"tag\"'")
                               .value_or(""));
    }
    EXPECT_EQ(results[0], results[1]) << c.name;
    EXPECT_EQ(revs[0], revs[1]) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Deleting many copies at once, against one round of statements per copy.

// Everything a delete can change, as text: every copy row, the tag links,
// the clocks, the search documents, what the index finds and how it ranks
// it, and the schema's statements.
std::vector<std::string> snapshot(sql::Connection& conn) {
  std::vector<std::string> out;
  // Each query folds a whole table into one string, with an inner ORDER BY so that row order
  // cannot cause a difference. The rank query goes further than the documents: FTS5 computes rank
  // from totals over the entire index, so stale totals would show even when the same rows are
  // found. The schema query shows a trigger that was dropped and not put back.
  for (std::string_view q : {
           "SELECT group_concat(x, char(10)) FROM (SELECT quote(id) || quote(text) || quote(image) || "
           "quote(files_json) || quote(content_type) || quote(sub_type) || quote(created_at) || "
           "quote(updated_at) || quote(rev) || quote(deleted_at) || quote(derivation_kind) || "
           "quote(source_item_id) || quote(source_app) || quote(item_source) || quote(code_language) || "
           "quote(rich_content) || quote(collection_id) || quote(asset_keys) AS x FROM items ORDER BY id)",
           "SELECT group_concat(item_id || '/' || tag, '|') FROM (SELECT * FROM item_tags ORDER BY 1, 2)",
           "SELECT group_concat(name, '|') FROM (SELECT name FROM tags ORDER BY 1)",
           "SELECT quote(last_ms) || quote(counter) || quote(device_id) FROM rev_clock",
           "SELECT group_concat(search_id || '=' || item_id, '|') FROM "
           "(SELECT * FROM item_search_keys ORDER BY 1)",
           "SELECT group_concat(rowid || ':' || document, '|') FROM "
           "(SELECT rowid, document FROM item_search ORDER BY rowid)",
           "SELECT group_concat(rowid || ' ' || rank, '|') FROM "
           "(SELECT rowid, rank FROM item_search WHERE item_search MATCH '\"copy\" OR \"odd\" OR \"tagb\"' "
           "ORDER BY rank, rowid)",
           "SELECT group_concat(type || ' ' || name || ' ' || tbl_name || ' ' || quote(sql), char(10)) FROM "
           "(SELECT * FROM sqlite_schema ORDER BY name)",
       }) {
    // group_concat over no rows gives NULL, which is stored as an empty string so that the
    // positions in the list stay fixed.
    out.push_back(query_text(conn, q).value_or(""));
  }
  return out;
}

TEST(DeleteInBulk, SameResultAsOneCopyAtATime) {
  constexpr int kCopies = 640;
  TempDir base;
  {
    auto clock = std::make_shared<FakeClock>(1'000'000);
    auto s = SqliteItemStore::open(base / "tandrill.db", options(clock)).value();
    auto& conn = s.connection();
    exec(conn, "INSERT INTO collections (id, name, created_at, updated_at, rev, role, deleted_at) VALUES "
               "('colOwner_____________', 'a', 1, 1, '0000000000001-000000-x', 'owner', NULL), "
               "('colEditor____________', 'b', 1, 1, '0000000000001-000000-x', 'editor', NULL), "
               "('colViewer____________', 'c', 1, 1, '0000000000001-000000-x', 'viewer', NULL), "
               "('colGone______________', 'd', 1, 1, '0000000000001-000000-x', 'viewer', 5)");
    exec(conn, "INSERT INTO tags (name) VALUES ('taga'), ('tagb')");
    // The offset repeats every 500 copies: copies 1 and 2 get 419 and 338, and copy 501 gets 419
    // again. Copies 1 to 500 thus all have different times, while 501 to 640 share theirs with 1
    // to 140.
    for (int n = 1; n <= kCopies; ++n) {
      // Update times out of table order, some equal.
      clock->set(1'000'000 + (n * 7919) % 500);
      std::string text = "copy " + std::to_string(n) + (n % 2 ? " odd" : " even");
      ASSERT_TRUE(s.create_item(text_item(item_id(n), text)));
      exec(conn, "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(n) + "', 'taga')");
      if (n % 3 == 0) exec(conn, "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(n) + "', 'tagb')");
    }
    auto link = [&](int derived, int source) {
      exec(conn, "UPDATE items SET source_item_id = '" + item_id(source) + "' WHERE id = '" + item_id(derived) + "'");
    };
    for (int n = 2; n <= kCopies; n += 10) link(n, n - 1);
    for (int n = 101; n <= 104; ++n) link(n, n - 1);             // a chain
    for (int n = 201; n <= 206; ++n) link(n, 200);               // a fan
    link(300, 300);                                              // a self link
    link(400, 401);                                              // an even copy of an odd one
    // Copy 630 is deleted below while its source, copy 5, stays live. A later case deletes copy 5
    // and must neither unlink nor report this old tombstone.
    link(630, 5);                                                // a tombstone keeps its link
    for (int n = 1; n <= 120; ++n) {
      // Gives 40 copies to each of the three collections. The deleted one has the viewer role, yet
      // its copies must not block a delete; no copy goes into the live viewer collection, since
      // that would refuse the whole "everything" case.
      const char* c = n % 3 == 0 ? "colOwner_____________" : n % 3 == 1 ? "colEditor____________" : "colGone______________";
      exec(conn, "UPDATE items SET collection_id = '" + std::string(c) + "' WHERE id = '" + item_id(n) + "'");
    }
    DeleteArgs old;
    // Copies 625 to 640 become 16 tombstones, leaving 624 live copies for the cases.
    for (int n = 625; n <= kCopies; ++n) old.item_ids.push_back(item_id(n));
    ASSERT_TRUE(s.delete_with_changes(old));
    // Closed before the cases copy the database file, since an open SQLite database may still hold
    // recent writes outside the main file.
    ASSERT_TRUE(s.close());
  }

  struct Case {
    const char* name;
    DeleteArgs args;
    bool rebuild;  // more documents go than stay
  };
  // Only the 500 ids from the loop count. The second 7 is a repeat, 630 is a tombstone and "bad"
  // matches no copy.
  DeleteArgs reversed;
  for (int n = 500; n >= 1; --n) reversed.item_ids.push_back(item_id(n));
  reversed.item_ids.push_back(item_id(7));
  reversed.item_ids.push_back(item_id(630));
  reversed.item_ids.push_back("bad");
  // Five chain copies plus 199 to 460 make 267 victims. Twice that is 534, below the 624 live
  // copies.
  DeleteArgs chain_from_leaf;
  for (int n = 104; n >= 100; --n) chain_from_leaf.item_ids.push_back(item_id(n));
  for (int n = 199; n <= 460; ++n) chain_from_leaf.item_ids.push_back(item_id(n));
  DeleteArgs collection_scope = by_filter(ItemsFilter{});
  collection_scope.filter->collections =
      std::vector<json::Value>{json::Value{{"id", "default"}}, json::Value{{"id", "colOwner_____________"}}};
  // Copies 200 and 401 are sources of other copies. Keeping them live means that the deleted
  // copies derived from them keep their links.
  collection_scope.excluded_item_ids = {item_id(3), item_id(200), item_id(401)};
  // The odd copies sit right on the boundary: 312 of 624 live copies is exactly half, and half is
  // not yet more than what stays.
  const Case cases[] = {
      {"everything", by_filter(searching("*")), true},
      {"the odd copies", by_filter(searching("odd")), false},
      {"ids in reverse, repeated, deleted and malformed", reversed, true},
      {"a chain from its leaf, then a fan and its source", chain_from_leaf, false},
      {"two collections minus exclusions", collection_scope, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> after[2];
    DeleteResult results[2];
    for (int side = 0; side < 2; ++side) {
      TempDir dir;
      // Both sides start from an identical copy of the prepared file, so any difference comes from
      // the delete itself.
      std::filesystem::copy_file(base / "tandrill.db", dir / "tandrill.db");
      // Creation offsets reached 499, so this clock is behind times the database has already seen,
      // and both sides must issue the same revisions even then.
      auto clock = std::make_shared<FakeClock>(1'000'200);
      auto s = SqliteItemStore::open(dir / "tandrill.db", options(clock)).value();
      // A trial selection, rolled back, that checks the case and not the store: there must be
      // enough victims for the bulk path, and the rebuild flag must match the data. Changing the
      // number of copies above can break these conditions.
      exec(s.connection(), "BEGIN");
      const auto victims = delete_victims(s.connection(), c.args).value();
      const auto live = query_int(s.connection(), "SELECT count(*) FROM items WHERE deleted_at IS NULL");
      exec(s.connection(), "ROLLBACK");
      ASSERT_GE(victims.size(), kBulkDeleteFrom) << c.name;
      EXPECT_EQ(static_cast<std::int64_t>(victims.size()) * 2 > live, c.rebuild) << c.name;
      if (side == 0) {
        auto r = s.delete_with_changes(c.args);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        results[side] = *r;
      } else {
        results[side] = delete_by_lookup(s, c.args);
      }
      // Taken before the fresh copy is added, so it shows the result of the delete alone.
      after[side] = snapshot(s.connection());
      // The triggers are back: a new copy and a new tag link are found.
      ASSERT_TRUE(s.create_item(text_item(item_id(9000), "fresh after")));
      exec(s.connection(), "INSERT INTO item_tags (item_id, tag) VALUES ('" + item_id(9000) + "', 'tagb')");
      // The search needs a word from the new text and the name of the new tag, so it finds the
      // copy only if both kinds of change reach the index.
      after[side].push_back(query_text(s.connection(), "SELECT group_concat(rowid, '|') FROM item_search "
                                                       "WHERE item_search MATCH '\"fresh after\" AND \"tagb\"'")
                                .value_or(""));
    }
    EXPECT_EQ(results[0], results[1]) << c.name;
    ASSERT_EQ(after[0].size(), after[1].size());
    // Numbers 0 to 7 in the failure message are the queries of snapshot in their order, and 8 is
    // the search for the fresh copy.
    for (std::size_t k = 0; k < after[0].size(); ++k) EXPECT_EQ(after[0][k], after[1][k]) << c.name << " #" << k;
  }
}

TEST(DeleteInBulk, AFailedCheckOrRevisionChangesNothing) {
  TempDir dir;
  auto clock = std::make_shared<FakeClock>(1'000'000);
  auto s = SqliteItemStore::open(dir / "tandrill.db", options(clock)).value();
  exec(s.connection(), "INSERT INTO collections (id, name, created_at, updated_at, rev, role) VALUES "
                       "('colViewer____________', 'c', 1, 1, '0000000000001-000000-x', 'viewer')");
  for (int n = 1; n <= 300; ++n) ASSERT_TRUE(s.create_item(text_item(item_id(n), "copy")));
  const auto before = snapshot(s.connection());
  // Places one copy near the end of the 300 in a viewer collection, so a single refusal among many
  // deletable copies must stop the bulk delete.
  exec(s.connection(), "UPDATE items SET collection_id = 'colViewer____________' WHERE id = '" + item_id(290) + "'");
  EXPECT_EQ(s.delete_with_changes(by_filter(searching("*"))).error(),
            StoreError::invalid(403, "Collection is read-only"));
  // Undoes the placement made after the snapshot; otherwise that change alone would make the
  // comparison fail.
  exec(s.connection(), "UPDATE items SET collection_id = NULL WHERE id = '" + item_id(290) + "'");
  EXPECT_EQ(snapshot(s.connection()), before);
  // The 300 tombstones need 300 revisions; the clock has 10 left.
  exec(s.connection(), "UPDATE rev_clock SET counter = 999989, last_ms = 1000000");
  // The snapshot includes the revision clock and is therefore taken after the counter was changed.
  // The ten revisions that can still be issued before the failure have to be rolled back as well,
  // along with any change to the schema.
  const auto capped = snapshot(s.connection());
  auto r = s.delete_with_changes(by_filter(searching("*")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::ClockFailure);
  EXPECT_EQ(snapshot(s.connection()), capped);
}

}  // namespace
}  // namespace tandrill::store::testing
