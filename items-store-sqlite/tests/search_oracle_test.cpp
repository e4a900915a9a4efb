// The ranked list against a literal reference: the candidate statement with
// its ordering written out with SQLite's own lower() and instr(), the tiers,
// the sort and the cursor skip done as plainly as possible. On a seeded
// history with repeated pieces, whole-line matches, case forms and non-ASCII
// text, every page of every query must name the same copies in the same order
// and carry the same cursor.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "items_support.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/search.hpp"

namespace tandrill::store::testing {
namespace {

struct Listing {
  std::vector<std::string> ids;
  std::optional<std::string> next_cursor;
};

// The reference: one page of the ranked list, as the plain statement gives it.
Listing reference_page(sql::Connection& conn, const model::ItemsFilter& filter,
                       const std::optional<std::string>& cursor, std::int64_t limit) {
  const std::string scope = search::scope_key(filter);
  std::optional<search::Position> after;
  if (cursor) {
    after = search::decode_cursor(scope, *cursor);
    if (!after) throw std::runtime_error("reference: bad cursor");
  }
  const std::string query = search::query_of(filter.search.value_or(""));
  model::ItemsFilter rest = model::clone_items_filter(filter);
  rest.search.reset();
  auto p = filter_predicate(rest);
  if (!p) throw std::runtime_error(p.error().display());
  std::vector<SqlValue> order_values;
  std::string order;
  if (search::char_count(query) >= search::kMinQueryChars) {
    if (query.find('\0') == std::string::npos) {
      p->push("item_search MATCH ?", {search::candidate_query(query)});
      order_values = {query, query};
      order =
          "(instr(char(10) || lower(item_search.document) || char(10), char(10) || ? || char(10)) = 0), "
          "(instr(lower(item_search.document), ?) = 0), item_search.rank, ";
    } else {
      p->push("instr(lower(item_search.document), ?) > 0", {query});
    }
  } else {
    std::string sql;
    std::vector<SqlValue> values;
    for (auto& variant : search::short_case_variants(query)) {
      if (!sql.empty()) sql += " OR ";
      sql += "instr(lower(item_search.document), ?) > 0";
      values.emplace_back(std::move(variant));
    }
    p->push(sql, std::move(values));
  }
  auto stmt = sql::Statement::prepare(
      conn,
      "SELECT i.id, i.updated_at, item_search.document FROM item_search JOIN item_search_keys k "
      "ON k.search_id = item_search.rowid JOIN items i ON i.id = k.item_id WHERE " +
          p->joined() + " ORDER BY " + order + "i.updated_at DESC, i.id DESC LIMIT 256");
  if (!stmt) throw std::runtime_error(stmt.error().display());
  auto next = bind_values(*stmt, p->values);
  if (!next || !bind_values(*stmt, order_values, *next)) throw std::runtime_error("reference: bind");
  std::vector<search::Position> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) throw std::runtime_error(more.error().display());
    if (!*more) break;
    auto tier = search::rank(query, stmt->column_text(2));
    if (!tier) continue;
    search::Position pos{stmt->column_text(0), stmt->column_int64(1), *tier};
    if (after && search::Position::compare(pos, *after) <= 0) continue;
    hits.push_back(std::move(pos));
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return search::Position::compare(a, b) < 0; });
  Listing out;
  const auto lim = static_cast<std::size_t>(limit);
  if (hits.size() > lim) {
    out.next_cursor = search::encode_cursor(scope, hits[lim - 1]);
    hits.resize(lim);
  }
  for (const auto& h : hits) out.ids.push_back(h.id);
  return out;
}

// A small deterministic generator, so a failure names a history that can be
// made again.
class Seeded {
 public:
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_ = 29;
};

class SearchOracleTest : public StoreFixture {
 protected:
  void SetUp() override {
    // Words built from a few syllables share their 3-letter pieces, so the
    // typo-tolerant candidates take in most of the history; planted words,
    // whole lines, case forms and non-ASCII text give every tier and both
    // orderings of the candidate statement something to decide.
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "po", "ru", "sa", "te"};
    static const char* planted[] = {"kestrel", "Kestrel", "KESTREL", "kestrels", "kestrle", "harbour",
                                    "Ärgerlich", "ärgerlich", "straße", "STRASSE", "ÉTÉ", "été",
                                    "kalominepo", "hello world", "a\"b", "NEAR(x",
                                    // The index folds the Kelvin sign to k, SQLite's lower() does not.
                                    "\u212Aelvin", "kelvin"};
    Seeded rng;
    std::vector<std::string> vocab;
    for (int i = 0; i < 60; ++i) {
      std::string w;
      const std::size_t parts = 1 + rng.below(4);
      for (std::size_t p = 0; p < parts; ++p) w += syllables[rng.below(8)];
      vocab.push_back(std::move(w));
    }
    ASSERT_NO_THROW({
      for (int n = 0; n < 1500; ++n) {
        std::string text;
        const std::size_t count = 1 + rng.below(12);
        for (std::size_t w = 0; w < count; ++w) {
          if (w > 0) text += rng.below(6) == 0 ? "\n" : " ";
          text += rng.below(7) == 0 ? planted[rng.below(std::size(planted))] : vocab[rng.below(vocab.size())];
        }
        // Whole lines equal to a query, alone and among others, with a CR.
        if (n % 97 == 0) text = "kestrel";
        if (n % 89 == 0) text += "\r\nkestrel\r\n";
        if (n % 83 == 0) text = "hello world\nsecond line";
        if (n % 101 == 0) text = "\u212Aelvin";
        if (n % 4 == 1) text += " \u212Aelvin";
        // Many copies share a time, so the id decides their order.
        clock_->set(1'700'000'000'000 + static_cast<std::int64_t>(n / 7) * 1000);
        create_text(n, std::move(text));
      }
      for (int n = 0; n < 1500; n += 13) tag(item_id(n), n % 2 ? "Kestrel" : "ruby");
      for (int n = 5; n < 1500; n += 31) tombstone(item_id(n));
    });
  }

  Listing store_page(const model::ItemsFilter& filter, const std::optional<std::string>& cursor,
                     std::int64_t limit) {
    model::PageRequest request;
    request.ranked_search = true;
    request.cursor = cursor;
    request.limit = limit;
    auto page = store().get_items_page(filter, request);
    if (!page) throw std::runtime_error(page.error().display());
    Listing out;
    for (const auto& item : page->items) out.ids.push_back(item.id);
    out.next_cursor = page->next_cursor;
    return out;
  }
};

TEST_F(SearchOracleTest, EveryPageMatchesTheReference) {
  const std::string with_nul("kes\0trel", 8);
  const std::vector<std::string> queries = {
      "kestrel",           // common, whole lines, more than 256 candidates
      "KESTREL ",          // case and white space
      "kalominepo",        // rare, made of common pieces
      "kalomine",          // rare, not planted whole
      "kestrle",           // a swap typo of a common word
      "ketsrel",           // another swap
      "kestral",           // a substitution
      "harbour kestrel",   // two words
      "hello world",       // a whole line of two words
      "kal",               // common 3 letters
      "ka",                // 2 characters
      "k",                 // 1 character
      "é",                 // 1 non-ASCII character, found in both cases
      "ärgerlich",         // non-ASCII that SQLite does not fold
      "ÄRGERLICH",         // the same, upper case
      "straße",            // folds to two characters on the way up
      "ruby",              // only a tag
      with_nul,            // NUL: the plain instr candidate
      "a\"b",              // quotes inside the phrase
      "NEAR(x",            // index syntax stays text
      "ka lo mi ne po ru sa te kalo mine pote rusa kestrel",  // more than 12 words
      "zzzqqq",            // nothing
      "kelvin",            // found by the index beyond ASCII folding, whole lines too
      "elvin",             // the same inside words
      "hello world\nsecond line",  // a query of two lines
  };
  // Enough documents hold these for the store to key lines the quick way:
  // "elvin" where every unread key holds, "kelvin" where the index's case
  // folding makes the unread keys wrong and the exact ordering runs again.
  for (const char* many : {"kelvin", "elvin"}) {
    EXPECT_GE(query_int(conn(), "SELECT count(*) FROM item_search WHERE item_search MATCH '\"" + std::string(many) + "\"'"),
              256)
        << many;
  }
  for (const auto& q : queries) {
    // A second page size for a few, so the cursor lands on other hits.
    std::vector<std::int64_t> limits{16};
    if (q == "kestrel" || q == "ka" || q == "kalominepo") limits.push_back(7);
    for (std::int64_t limit : limits) {
      model::ItemsFilter filter;
      filter.search = q;
      std::optional<std::string> cursor;
      std::size_t pages = 0;
      std::size_t seen = 0;
      do {
        const Listing want = reference_page(conn(), filter, cursor, limit);
        const Listing got = store_page(filter, cursor, limit);
        ASSERT_EQ(got.ids, want.ids) << "query \"" << q << "\" limit " << limit << " page " << pages;
        ASSERT_EQ(got.next_cursor, want.next_cursor) << "query \"" << q << "\" page " << pages;
        seen += got.ids.size();
        cursor = got.next_cursor;
        ASSERT_LT(++pages, 300u) << q;
      } while (cursor);
      EXPECT_LE(seen, 256u) << q;
    }
  }
}

TEST_F(SearchOracleTest, OtherFilterFieldsMatchTheReference) {
  model::ItemsFilter tagged;
  tagged.search = "kestrel";
  tagged.tags = {"Kestrel"};
  model::ItemsFilter typed;
  typed.search = "kalomine";
  typed.types = {"text"};
  // A filter that passes nearly every candidate, and one that passes so few
  // of the many candidates of a rare word of common pieces that the store
  // gives up looking copies up one by one and joins them instead.
  model::ItemsFilter broad;
  broad.search = "kalominepo";
  broad.types = {"text"};
  model::ItemsFilter narrow;
  narrow.search = "kalominepo";
  narrow.tags = {"ruby"};
  auto candidates = sql::Statement::prepare(conn(), "SELECT count(*) FROM item_search WHERE item_search MATCH ?1");
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_TRUE(candidates->bind_text(1, search::candidate_query("kalominepo")));
  ASSERT_TRUE(candidates->step());
  ASSERT_GE(candidates->column_int64(0), 600);
  // Many documents hold "elvin": with two thirds of the copies in range,
  // at least 256 of them pass and the rest of the candidates need no rank;
  // with one third, too few pass and every candidate is ranked.
  model::ItemsFilter most;
  most.search = "elvin";
  most.range = model::ItemsRange{"2023-11-14T22:14:30.000Z", std::nullopt};
  model::ItemsFilter few;
  few.search = "elvin";
  few.range = model::ItemsRange{"2023-11-14T22:15:40.000Z", std::nullopt};
  for (const auto& filter : {tagged, typed, broad, narrow, most, few}) {
    std::optional<std::string> cursor;
    std::size_t pages = 0;
    do {
      const Listing want = reference_page(conn(), filter, cursor, 16);
      const Listing got = store_page(filter, cursor, 16);
      ASSERT_EQ(got.ids, want.ids) << *filter.search << " page " << pages;
      ASSERT_EQ(got.next_cursor, want.next_cursor) << *filter.search << " page " << pages;
      cursor = got.next_cursor;
      ASSERT_LT(++pages, 300u);
    } while (cursor);
  }
}

// The store's own rank must be the index's rank to the last bit, for every
// candidate, and again after writes change the index's sizes; asked for
// holders only, it is NULL exactly for the candidates not holding the query.
TEST_F(SearchOracleTest, OwnRankIsTheIndexRank) {
  // Enough candidates of "kalominepo" for the store to read the size table
  // whole.
  for (int n = 0; n < 1200; ++n) create_text(6000 + n, "kalo mine " + std::to_string(n % 5) + std::string(n % 7, 'x'));
  const auto differing = [&] {
    std::int64_t total = 0;
    for (const char* q : {"kestrel", "kalominepo", "kestrle", "harbour kestrel", "kal", "\u00e4rgerlich", "elvin"}) {
      auto stmt = sql::Statement::prepare(
          conn(),
          "SELECT search_rank(item_search), rank, search_rank(item_search, 1), item_search.rowid IN "
          "(SELECT rowid FROM item_search WHERE item_search MATCH ?2) FROM item_search WHERE item_search MATCH ?1");
      if (!stmt) throw std::runtime_error(stmt.error().display());
      if (!stmt->bind_text(1, search::candidate_query(q))) throw std::runtime_error("bind");
      if (!stmt->bind_text(2, search::phrase(search::query_of(q)))) throw std::runtime_error("bind");
      std::int64_t rows = 0;
      while (true) {
        auto row = stmt->step();
        if (!row) throw std::runtime_error(row.error().display());
        if (!*row) break;
        ++rows;
        const double own = sqlite3_column_double(stmt->raw(), 0);
        const double index = sqlite3_column_double(stmt->raw(), 1);
        if (std::memcmp(&own, &index, sizeof own) != 0) ++total;
        // Only for documents holding the whole query, with the same value.
        const bool holds = stmt->column_int64(3) != 0;
        if (stmt->column_is_null(2) == holds) ++total;
        const double held = sqlite3_column_double(stmt->raw(), 2);
        if (holds && std::memcmp(&held, &index, sizeof held) != 0) ++total;
      }
      EXPECT_GT(rows, 0) << q;
      if (std::string_view(q) == "kalominepo") {
        EXPECT_GT(rows, 2048);
      }
    }
    return total;
  };
  EXPECT_EQ(differing(), 0);
  create_text(5000, "kestrel kalominepo elvin and a longer text to change the average size of the documents");
  tombstone(item_id(2));
  // Documents that change length keep their row ids.
  ASSERT_TRUE(conn().exec("UPDATE items SET text = text || ' kestrel kalo' WHERE deleted_at IS NULL AND rowid % 3 = 0"));
  EXPECT_EQ(differing(), 0);
}

TEST(SearchLineKey, FoldsOnlyAsciiAndSplitsAtLineFeeds) {
  struct Case {
    std::string document, query;
    std::uint8_t key;
  };
  const Case cases[] = {
      {"kestrel", "kestrel", 0},
      {"KesTrel", "kestrel", 0},
      {"one\nKESTREL\ntwo", "kestrel", 0},
      {"one\nkestrel", "kestrel", 0},
      {"kestrel\n", "kestrel", 0},
      {"kestrel\r\n", "kestrel", 1},  // SQL keeps the CR in the line
      {"kestrels\nkestrel", "kestrel", 0},  // a later whole line still counts
      {"a kestrel", "kestrel", 1},
      {"kestre", "kestrel", 2},
      {"\xC3\x84rger", "\xC3\xA4rger", 2},  // Ä is not folded
      {"\xC3\xA4rger", "\xC3\xA4rger", 0},
      {"hello world\nx", "hello world", 0},
      {std::string("a\0b", 3), std::string("a\0b", 3), 0},
      {"", "kestrel", 2},
      {"ab\n\ncd", "", 0},
  };
  // The two instr() tests the key stands for, over SQLite's lower().
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  auto sql_key = sql::Statement::prepare(
      *conn,
      "SELECT (instr(char(10) || lower(?1) || char(10), char(10) || ?2 || char(10)) = 0) + "
      "(instr(lower(?1), ?2) = 0)");
  ASSERT_TRUE(sql_key) << sql_key.error();
  for (const auto& c : cases) {
    EXPECT_EQ(search::line_key(c.document, c.query), c.key) << c.document << " / " << c.query;
    sql_key->reset();
    ASSERT_TRUE(sql_key->bind_text(1, c.document));
    ASSERT_TRUE(sql_key->bind_text(2, c.query));
    auto row = sql_key->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(sql_key->column_int64(0), c.key) << "SQL: " << c.document << " / " << c.query;
  }
}

}  // namespace
}  // namespace tandrill::store::testing
