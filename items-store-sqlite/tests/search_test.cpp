// The search text rules (candidates, case forms, tiers, hit order, cursors)
// and the ranked history list on a real store.

#include "tandrill/store/search.hpp"

#include <gtest/gtest.h>

#include <set>

#include "items_support.hpp"
#include "tandrill/store/cursor.hpp"
#include "tandrill/store/time.hpp"

namespace tandrill::store::testing {
namespace {

namespace json = base::json;
using search::Position;

// A word's group holds the word itself, its three-character windows and the forms with two
// neighbours swapped, in byte order without repeats. For "hello" the windows are hel, ell and llo,
// and the swaps are ehllo, hlelo and helol; swapping the two l's gives hello again, so it adds
// nothing.
TEST(SearchText, CandidateQueryOfTwoWords) {
  EXPECT_EQ(search::candidate_query("hello world"),
            R"("hello world" OR (("ehllo" OR "ell" OR "hel" OR "hello" OR "helol" OR "hlelo" OR "llo"))"
            R"( AND ("orl" OR "owrld" OR "rld" OR "wolrd" OR "wor" OR "wordl" OR "world" OR "wrold")))");
}

TEST(SearchText, CandidateQueryShapes) {
  struct Case {
    const char* query;
    const char* expected;
  };
  // The expected texts are compared whole, so the order of terms and the brackets count too. A
  // three-character word such as "cde" is its own single window and gets no swap forms.
  const Case cases[] = {
      // Words under 3 characters add no clause; with none, only the phrase is left.
      {"a b", R"("a b")"},
      {"ab cde", R"("ab cde" OR (("cde")))"},
      // Repeated windows collapse: "aaaaa" has one window and one swap form.
      {"aaaaa", R"("aaaaa" OR (("aaa" OR "aaaaa")))"},
      // Eight characters: no swaps, six windows.
      {"abcdefgh", R"("abcdefgh" OR (("abc" OR "abcdefgh" OR "bcd" OR "cde" OR "def" OR "efg" OR "fgh")))"},
      // Quotes in the query stay inside the outer phrase; words never carry them.
      {"x\"yz abc", R"("x""yz abc" OR (("abc")))"},
      // Characters, not bytes: "é" is one character.
      {"ééé", R"("ééé" OR (("ééé")))"},
  };
  for (const auto& c : cases) EXPECT_EQ(search::candidate_query(c.query), c.expected) << c.query;
}

// The quotes belong to the needles below: the bare letters qrs also occur inside the full word and
// the phrase, so a search without quotes could not show that the window is missing.
TEST(SearchText, CandidateQueryLimits) {
  // Twenty windows would come from a 22-character word; only the first 16 count.
  const std::string word = "abcdefghijklmnopqrstuv";
  const std::string q = search::candidate_query(word);
  // Window 16 starts at the 16th letter, p, and gives pqr; window 17 would be qrs.
  EXPECT_NE(q.find("\"pqr\""), std::string::npos);
  EXPECT_EQ(q.find("\"qrs\""), std::string::npos);
  // 13 usable words: the 13th adds no clause.
  std::string many;
  // The words run from w100 to w112, which makes w111 the 12th and w112 the 13th.
  for (int i = 0; i < 13; ++i) many += "w" + std::to_string(100 + i) + " ";
  const std::string mq = search::candidate_query(many);
  // The brackets tight around the quoted word show that a four-character word is a group of one
  // term, without windows or swaps. The leading phrase contains w112 as well, but not in this
  // bracketed form.
  EXPECT_NE(mq.find("(\"w111\")"), std::string::npos);
  EXPECT_EQ(mq.find("(\"w112\")"), std::string::npos);
}

// Quoting wraps the text and doubles inner quotes, so a"b grows from three characters to six.
// Query syntax such as NEAR( then counts as plain text, and an empty text still gives a valid pair
// of quotes.
TEST(SearchText, Phrase) {
  EXPECT_EQ(search::phrase("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(search::phrase(""), "\"\"");
  EXPECT_EQ(search::phrase("\""), "\"\"\"\"");
  EXPECT_EQ(search::phrase("NEAR(x"), "\"NEAR(x\"");
}

TEST(SearchText, ShortCaseVariants) {
  struct Case {
    const char* query;
    std::vector<std::string> variants;
  };
  // Variants multiply for characters outside ASCII that have an upper form; ASCII letters stay as
  // typed. The query itself comes first and the leftmost character changes fastest, so two such
  // characters give four entries. An upper form may be longer than its source, as with ß and SS.
  const Case cases[] = {
      {"é", {"é", "É"}},
      {"éa", {"éa", "Éa"}},
      {"ab", {"ab"}},
      {"ß", {"ß", "SS"}},
      {"ßé", {"ßé", "SSé", "ßÉ", "SSÉ"}},
      // No upper form of its own: one variant.
      {"1€", {"1€"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search::short_case_variants(c.query), c.variants) << c.query;
}

TEST(SearchText, LowerCaseIsTheFullMapping) {
  // The same capital sigma maps to σ at the start and to ς at the end of a word, so lower-casing
  // one character at a time would give a different text.
  EXPECT_EQ(search::to_lower("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(search::to_lower("İ"), "i\xCC\x87");  // one character becomes two
  EXPECT_EQ(search::to_lower("HeLLo"), "hello");
  // query_of trims as well as lower-cases, and it trims Unicode white space: here a no-break space
  // and a blank in front, and a paragraph separator behind.
  EXPECT_EQ(search::query_of("\u00a0 Wörld\u2029"), "wörld");
}

// Tokens keep their order and their case rules are left to the caller; the underscore separates
// like punctuation, so _z gives z.
TEST(SearchText, WordsAndTokens) {
  // Letters of any script, Nd, Nl (Ⅻ) and No (²) are word characters; the
  // rest separates.
  EXPECT_EQ(search::tokens("foo-bar, x²y Ⅻ 日本 _z"),
            (std::vector<std::string>{"foo", "bar", "x²y", "Ⅻ", "日本", "z"}));
  EXPECT_TRUE(search::tokens(" -- ").empty());
  // Fourteen one-letter words are cut to twelve tokens. One-letter words do count as tokens,
  // unlike in the candidate query, where words under three characters add no clause.
  EXPECT_EQ(search::tokens("a b c d e f g h i j k l m n").size(), 12u);
}

// One edit is an insertion, a deletion, a replacement or a swap of two neighbours. "wrodl" fails
// because it takes two swaps from "world", first to "wrold" and then at the end; "acbx" needs a
// swap and an insertion from "abc".
TEST(SearchText, OneEdit) {
  struct Case {
    std::u32string_view a, b;
    bool within;
  };
  const Case cases[] = {
      {U"world", U"world", true},  {U"world", U"wxrld", true},   {U"world", U"wrold", true},
      {U"world", U"worldx", true}, {U"world", U"xworld", true},  {U"world", U"wold", true},
      {U"world", U"dlrow", false}, {U"world", U"wrodl", false},  {U"world", U"worldxy", false},
      {U"world", U"wxrlx", false}, {U"world", U"orlwd", false},  {U"ab", U"ba", true},
      {U"", U"a", true},           {U"abc", U"acbx", false},
  };
  for (const auto& c : cases) {
    // Both argument orders are tried because the lengths may differ either way: an insertion seen
    // from one side is a deletion from the other.
    EXPECT_EQ(search::within_one_edit(c.a, c.b), c.within);
    EXPECT_EQ(search::within_one_edit(c.b, c.a), c.within);
  }
}

// Tier 0 is a whole line equal to the query, tier 1 contains it, tier 2 has a document word
// starting with each query word, and tier 3 lets query words be one edit off. A lower number is
// better, and no value means no hit. Query words may match in a different order than the
// document's.
TEST(SearchText, Tiers) {
  struct Case {
    const char* query;
    const char* document;
    std::optional<int> tier;
  };
  // Edits are allowed for a limited range of word lengths. The four-letter "wrld" gets none, while
  // the five-letter "wrold" does. At the upper end, the 33-letter query is one deletion away from
  // the 32-letter document and still fails, but a 32-letter query with one letter replaced gets
  // tier 3.
  const Case cases[] = {
      {"hello", "Hello there", 1},
      {"hello", "x\nHELLO\r\ny", 0},
      {"hello", "x\nhello\r", 1},  // a CR only goes with a following LF
      {"wrld", "world", std::nullopt},
      {"wrold", "world", 3},
      {"hel wor", "hello world", 2},
      {"wor hel", "hello, world", 2},
      {"hel xyz", "hello world", std::nullopt},
      {"wrold hel", "hello world", 3},  // one edit, one prefix
      {"wrold helo", "hello world", std::nullopt},  // 4 characters need a prefix
      {"worldss", "world", std::nullopt},  // two characters longer
      {"é", "ÉTÉ", 1},
      {"σας", "ΣΑΣ", 0},
      {"ab", "xaby", 1},
      {"ab", "a b abc", 1},
      {"ab", "a-b", std::nullopt},  // short queries have no word tiers
      {"a b", "a\nb", 2},  // three characters: word tiers apply
      {"abcdefghijklmnopqrstuvwxyzabcdefg", "abcdefghijklmnopqrstuvwxyzabcdef", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyzabcdeg", "abcdefghijklmnopqrstuvwxyzabcdef", 3},
      {"--- ...", "--- x", std::nullopt},  // no tokens
  };
  for (const auto& c : cases) {
    // The queries in the table are in lower case already, while the documents are not, so rank has
    // to fold the document itself.
    auto tier = search::rank(c.query, c.document);
    EXPECT_EQ(tier ? std::optional<int>(*tier) : std::nullopt, c.tier) << c.query << " / " << c.document;
  }
}

TEST(SearchText, PositionOrder) {
  // The fields are id, time and tier, in that order, which is not the order in which they are
  // compared: tier comes first, then time, then id.
  const Position base{"b", 100, 1};
  struct Case {
    Position other;
    // "less" means that base is listed before the other position. Time and id run downwards, so
    // for them the larger value is the one that sorts as less.
    std::strong_ordering base_vs_other;
  };
  const Case cases[] = {
      {{"b", 100, 1}, std::strong_ordering::equal},
      {{"b", 100, 2}, std::strong_ordering::less},    // better tier first
      {{"z", 999, 0}, std::strong_ordering::greater},
      {{"b", 99, 1}, std::strong_ordering::less},     // newer first
      {{"a", 101, 1}, std::strong_ordering::greater},
      {{"a", 100, 1}, std::strong_ordering::less},    // larger id first
      {{"c", 100, 1}, std::strong_ordering::greater},
      {{"B", 100, 1}, std::strong_ordering::less},    // by bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Position::compare(base, c.other), c.base_vs_other) << c.other.id << c.other.updated_at;
  }
}

TEST(SearchText, ScopeKey) {
  model::ItemsFilter a;
  a.search = "hello";
  const std::string key = search::scope_key(a);
  // The fixed width matters to the cursor, which carries this key between its "search-" prefix and
  // the next colon.
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A clone gives the same key, so the key depends on what the filter holds and not on which
  // object holds it.
  EXPECT_EQ(search::scope_key(model::clone_items_filter(a)), key);

  // The text counts as it was given: the trailing blank changes the key, although query_of would
  // trim it before matching.
  model::ItemsFilter b = model::clone_items_filter(a);
  b.search = "hello ";
  EXPECT_NE(search::scope_key(b), key);
  model::ItemsFilter c = model::clone_items_filter(a);
  // Both collections have the id "default" and differ in name alone, which is enough to tell their
  // keys apart.
  c.collection = json::parse(R"({"id":"default","name":"x"})").value();
  model::ItemsFilter d = model::clone_items_filter(a);
  d.collection = json::parse(R"({"id":"default","name":"y"})").value();
  EXPECT_NE(search::scope_key(c), search::scope_key(d));
  EXPECT_NE(search::scope_key(c), key);
}

TEST(SearchText, CursorDecoding) {
  const std::string s = "0123456789abcdef";
  // The layout is search-, the scope key, then tier, time and id, with a colon before each of the
  // three.
  const std::string head = "search-" + s + ":";
  struct Case {
    std::string cursor;
    std::optional<Position> position;
  };
  // Numbers may carry one sign, and the tier must end up between 0 and 3. A tier of 256 has to
  // fail instead of wrapping to 0 in a byte, and the refused time is one above the 64-bit maximum.
  // The id is the whole rest, so it may contain colons, but it may not be empty, contain a blank
  // or be 129 characters long.
  const Case cases[] = {
      {head + "1:1700000000000:abc", Position{"abc", 1700000000000, 1}},
      {head + "+3:-5:a:b", Position{"a:b", -5, 3}},
      {head + "0:+7:x", Position{"x", 7, 0}},
      {head + "4:1:x", std::nullopt},
      {head + "256:1:x", std::nullopt},
      {head + "-1:1:x", std::nullopt},
      {head + ":1:x", std::nullopt},
      {head + "1::x", std::nullopt},
      {head + "1:+-5:x", std::nullopt},
      {head + "1:9223372036854775808:x", std::nullopt},
      {head + "1:5", std::nullopt},
      {head + "1:5:", std::nullopt},
      {head + "1:5:a b", std::nullopt},
      {head + "1:5:" + std::string(129, 'a'), std::nullopt},
      {"search-fedcba9876543210:1:5:x", std::nullopt},
      {"search-" + s + "1:5:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(search::decode_cursor(s, c.cursor), c.position) << c.cursor;
  const Position p{"item_1", -3, 2};
  // A negative time survives the round trip as well.
  EXPECT_EQ(search::decode_cursor(s, search::encode_cursor(s, p)), p);
}

// ---------------------------------------------------------------------------
// The ranked history list.

class RankedPageTest : public StoreFixture {
 protected:
  model::Item at(std::int64_t ms, int n, std::string text) {
    // The clock is set before the copy is created, because the copy takes its time from it and the
    // ranked list sorts by that time within a tier.
    clock_->set(ms);
    return create_text(n, std::move(text));
  }

  StoreResult<model::ItemsPage> ranked(std::string search_text, std::optional<std::string> cursor = {},
                                       std::int64_t limit = 16) {
    model::ItemsFilter filter;
    filter.search = std::move(search_text);
    return ranked(filter, std::move(cursor), limit);
  }
  StoreResult<model::ItemsPage> ranked(const model::ItemsFilter& filter,
                                       std::optional<std::string> cursor, std::int64_t limit = 16) {
    model::PageRequest request;
    request.ranked_search = true;
    request.cursor = std::move(cursor);
    request.limit = limit;
    return store().get_items_page(filter, request);
  }
  static std::vector<std::string> ids(const model::ItemsPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.id);
    return out;
  }
  // Every page until there is no cursor.
  std::vector<std::string> all_pages(const model::ItemsFilter& filter, std::int64_t limit) {
    std::vector<std::string> out;
    std::optional<std::string> cursor;
    // The limit of 100 pages turns a cursor that never runs out into a failure instead of an
    // endless loop. The largest listing here needs far fewer: 256 hits at 16 a page are 16 pages.
    for (int guard = 0; guard < 100; ++guard) {
      auto page = ranked(filter, cursor, limit);
      // Throwing is needed because gtest's ASSERT macros can only be used in functions that return
      // void.
      if (!page) throw std::runtime_error(page.error().display());
      for (auto& id : ids(*page)) out.push_back(id);
      if (!page->next_cursor) return out;
      cursor = page->next_cursor;
    }
    throw std::runtime_error("paging does not end");
  }
};

TEST_F(RankedPageTest, ExactFieldsRankAboveContainingText) {
  at(9000, 1, "we say hello there");  // tier 1, newest
  at(1000, 2, "tagged copy");
  // The clock still stands at 1000 here, so tagging cannot make this copy newer than items 3 and
  // 4.
  tag(item_id(2), "Hello");
  NewItem app = text_item(item_id(3), "from an app");
  app.source_app = model::SourceApp{"org.example.app", "HELLO", std::nullopt};
  clock_->set(2000);
  create(std::move(app));
  NewItem file = text_item(item_id(4), "");
  // Without a text, the file name is the one field left that can match "hello".
  file.text.reset();
  file.files = std::vector<model::ItemFile>{{"hello", std::nullopt, 1, "asset-1"}};
  clock_->set(3000);
  create(std::move(file));
  at(500, 5, "nothing here");

  auto page = ranked("  hello ");
  ASSERT_TRUE(page) << page.error();
  // Items 4, 3 and 2 are tier 0 through a file name, an app name and a tag, and among themselves
  // run from time 3000 down to 1000. Item 1 is the newest at 9000 but merely contains the word.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{item_id(4), item_id(3), item_id(2), item_id(1)}));
  EXPECT_FALSE(page->next_cursor);

  // The id line counts the same way (case aside).
  std::string upper = item_id(5);
  // The cast to unsigned char is required: toupper is undefined for a negative char value.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto by_id = ranked(upper);
  ASSERT_TRUE(by_id) << by_id.error();
  // This must stop the test, since front() on an empty list is undefined.
  ASSERT_FALSE(by_id->items.empty());
  EXPECT_EQ(by_id->items.front().id, item_id(5));  // the others are one edit away: tier 3
}

TEST_F(RankedPageTest, TiersOrderTheListAndSameTierIsNewestFirst) {
  at(1000, 1, "hello world!");          // tier 1, older
  at(2000, 2, "hello world again");     // tier 1, newer
  at(3000, 3, "helper worker");         // a candidate by its trigrams, but no tier
  at(4000, 4, "hellos worlds");         // tier 2: prefixes
  at(5000, 5, "hlelo wrold");           // tier 3: two edits, one per token
  at(6000, 6, "unrelated");
  auto page = ranked("Hello World");
  ASSERT_TRUE(page) << page.error();
  // Item 5 is the newest hit and still comes last, because tier outweighs time. Item 3 shares the
  // windows hel and wor with the query, but "helper" neither starts with "hello" nor is one edit
  // away from it.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{item_id(2), item_id(1), item_id(4), item_id(5)}));
}

TEST_F(RankedPageTest, SameTimeBreaksTieByLargerId) {
  at(1000, 1, "needle a");
  at(1000, 2, "needle b");
  at(1000, 3, "needle c");
  auto page = ranked("needle");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), (std::vector<std::string>{item_id(3), item_id(2), item_id(1)}));
}

TEST_F(RankedPageTest, ShortQueriesGiveOnlyLineAndContainsTiers) {
  at(1000, 1, "a b");     // no tier for "ab"
  at(2000, 2, "xaby");    // tier 1
  at(3000, 3, "cab");     // tier 1, newer
  at(500, 4, "AB");       // tier 0
  auto page = ranked("ab");
  ASSERT_TRUE(page) << page.error();
  // The oldest copy leads because its whole line equals the query once case is ignored.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{item_id(4), item_id(3), item_id(2)}));
}

TEST_F(RankedPageTest, NonAsciiLetterFindsItsUpperCase) {
  at(1000, 1, "ÉTÉ");
  at(2000, 2, "ete");
  auto page = ranked("é");
  ASSERT_TRUE(page) << page.error();
  // Folding case does not strip accents: "ete" is newer and would come first if it matched.
  EXPECT_EQ(ids(*page), std::vector<std::string>{item_id(1)});
}

TEST_F(RankedPageTest, PagingNeverRepeatsAHit) {
  // Equal times make the id the only tie-breaker across page boundaries.
  for (int i = 0; i < 40; ++i) at(1000 + (i / 5), i, "needle number " + std::to_string(i));
  model::ItemsFilter filter;
  filter.search = "needle";
  auto seen = all_pages(filter, 16);
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 40u);
  auto five = all_pages(filter, 5);
  // The page size must not change the order: pages of 5 give the same sequence as pages of 16.
  EXPECT_EQ(five, seen);
}

TEST_F(RankedPageTest, CursorAtAHitContinuesStrictlyAfterIt) {
  at(1000, 1, "needle");    // tier 0: before the cursor
  at(2000, 2, "needle a");  // tier 1, older: after it
  at(3000, 3, "needle b");  // the cursor's own hit
  at(3000, 4, "needle c");  // same tier and time, larger id: before it
  model::ItemsFilter filter;
  filter.search = "needle";
  // The cursor is built by hand with the filter's own scope key, as it would otherwise be refused.
  // Item 1 shows why the tier has to be compared first: it is older than the cursor's hit, so by
  // time alone it would be listed again.
  const std::string cursor =
      search::encode_cursor(search::scope_key(filter), Position{item_id(3), 3000, 1});
  auto page = ranked(filter, cursor);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), std::vector<std::string>{item_id(2)});
}

TEST_F(RankedPageTest, AtMost256CandidatesAreEverShown) {
  for (int i = 0; i < 300; ++i) at(1000 + i, i, "needle " + std::to_string(i));
  model::ItemsFilter filter;
  filter.search = "needle";
  auto seen = all_pages(filter, 16);
  // The cap holds for the listing as a whole and not page by page: 300 copies match, 16 full pages
  // come out, and then the cursor ends.
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 256u);
}

TEST_F(RankedPageTest, CursorsOnlyContinueTheirOwnListing) {
  for (int i = 0; i < 20; ++i) at(1000 + i, i, "needle " + std::to_string(i));
  auto first = ranked("needle");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->next_cursor);
  const std::string cursor = *first->next_cursor;

  model::ItemsFilter tagged;
  tagged.search = "needle";
  tagged.tags = {"x"};
  auto plain = cursor::encode(time::format_iso(1000), item_id(1)).value();
  // The prefix "search-" has 7 characters and the scope key 16, so this cuts out the key. With it
  // the "tier 4" cursor is right except for its tier.
  const std::string scope = cursor.substr(7, 16);
  struct Case {
    const char* what;
    model::ItemsFilter filter;
    std::string cursor;
  };
  model::ItemsFilter same;
  same.search = "needle";
  model::ItemsFilter other_text;
  other_text.search = "needles";
  const Case cases[] = {
      {"other filter", tagged, cursor},
      {"other search text", other_text, cursor},
      {"tier 4", same, "search-" + scope + ":4:1000:" + item_id(1)},
      {"page cursor", same, plain},
      {"garbage", same, "search-"},
  };
  for (const auto& c : cases) {
    auto page = ranked(c.filter, c.cursor);
    ASSERT_FALSE(page) << c.what;
    EXPECT_EQ(page.error(), StoreError::invalid(400, "Invalid search cursor")) << c.what;
  }
  // A separately built filter with the same contents accepts the cursor. Of 20 copies the first
  // page took 16, which leaves 4.
  auto again = ranked(same, cursor);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->items.size(), 4u);
}

TEST_F(RankedPageTest, NoTotalsEvenWithAPageNumber) {
  for (int i = 0; i < 3; ++i) at(1000 + i, i, "needle");
  model::ItemsFilter filter;
  filter.search = "needle";
  model::PageRequest request;
  request.ranked_search = true;
  // Three copies would leave a second page empty if the number were honoured.
  request.page = 2;
  auto page = store().get_items_page(filter, request);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->items.size(), 3u);  // the page number is ignored
  EXPECT_FALSE(page->total_count);
  EXPECT_FALSE(page->pages_count);
}

TEST_F(RankedPageTest, StarAndBlanksAreServedPlain) {
  at(1000, 1, "one");
  at(2000, 2, "  two");
  // Trimming comes before the check for the star, so the padded form is treated like the bare one.
  for (const char* text : {"*", "   ", " * "}) {
    model::ItemsFilter filter;
    filter.search = text;
    model::PageRequest request;
    request.ranked_search = true;
    request.page = 1;
    auto page = store().get_items_page(filter, request);
    ASSERT_TRUE(page) << text << page.error();
    EXPECT_TRUE(page->total_count) << text;  // only the plain list gives totals
  }
}

TEST_F(RankedPageTest, HostileQueriesAlwaysGiveAPage) {
  at(1000, 1, "a\"b NEAR(x OR *x ^a col:x -x and more");
  // The length is given because the constructor would otherwise stop at the NUL and drop the rest
  // of the query.
  const std::string with_nul("ab\0cd", 5);
  const std::string short_nul("a\0", 2);
  for (const std::string& q : {std::string("\""), std::string("a\"b"), std::string("NEAR(x"),
                              std::string("OR"), std::string("*x"), std::string("^a"),
                              std::string("col:x"), std::string("-x"), std::string("AND NOT"),
                              std::string("\"\"\""), std::string("x OR"), with_nul, short_nul}) {
    auto page = ranked(q);
    // A page without hits is fine here; what counts is that operators, lone quotes and NUL bytes
    // do not turn into a query syntax error.
    EXPECT_TRUE(page) << q << ": " << page.error();
  }
  auto hit = ranked("NEAR(x");
  ASSERT_TRUE(hit);
  // The text is found literally and without regard to case, with the bracket as part of it.
  EXPECT_EQ(ids(*hit), std::vector<std::string>{item_id(1)});
}

TEST_F(RankedPageTest, OtherFilterFieldsStillApply) {
  at(1000, 1, "needle kept");
  at(2000, 2, "needle dropped");
  tag(item_id(1), "keep");
  at(3000, 3, "needle gone");
  tombstone(item_id(3));
  model::ItemsFilter filter;
  filter.search = "needle";
  filter.tags = {"keep"};
  auto page = ranked(filter, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), std::vector<std::string>{item_id(1)});
  // The plain search condition is not applied: it is case-sensitive and
  // would drop this copy.
  filter.search = "NEEDLE";
  auto upper = ranked(filter, std::nullopt);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(ids(*upper), std::vector<std::string>{item_id(1)});
}

TEST_F(RankedPageTest, PlainChecksRunFirst) {
  model::ItemsFilter filter;
  filter.search = "needle";
  // Types are spelled exactly, so the capital letter makes this one invalid.
  filter.types = {"Text"};
  auto page = ranked(filter, "not a cursor");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), StoreError::invalid(400, "Invalid type"));
  // Limit and cursor are both bad, and the limit is what gets reported. A limit of 16 passes in
  // the tests above, so 17 is just over.
  auto limit = ranked("needle", "not a cursor", 17);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), StoreError::invalid(400, "Invalid limit"));
}

}  // namespace
}  // namespace tandrill::store::testing
