// The plain history list: order, cursors and page numbers, totals, filter
// meaning, values that look like SQL, hidden arrivals and the earliest copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "items_support.hpp"
#include "tandrill/store/cursor.hpp"
#include "tandrill/store/page.hpp"
#include "tandrill/store/time.hpp"

namespace tandrill::store::testing {
namespace {

namespace json = base::json;
using model::ItemsFilter;
using model::PageRequest;

PageRequest numbered(std::int64_t page, std::optional<std::int64_t> limit = std::nullopt) {
  PageRequest r;
  r.page = page;
  r.limit = limit;
  return r;
}

std::vector<std::string> ids_of(const model::ItemsPage& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.items) ids.push_back(item.id);
  return ids;
}

// 40 copies, three at each update time so that ids break the ties, and
// every seventh deleted.
class PagingTest : public StoreFixture {
 protected:
  void SetUp() override {
    struct Live {
      std::int64_t at;
      std::string id;
    };
    std::vector<Live> live;
    for (int n = 1; n <= 40; ++n) {
      const std::int64_t at = 1'700'000'000'000 + (n / 3) * 1000;
      clock_->set(at);
      // Ids not in creation order, so that the tie order is the id's own.
      auto item = create_text((n * 17) % 41, "copy " + std::to_string(n));
      if (n % 7 == 0) {
        tombstone(item.id, at);
      } else {
        live.push_back({at, item.id});
      }
    }
    std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) {
      return a.at != b.at ? a.at > b.at : a.id > b.id;
    });
    for (const auto& l : live) expected_.push_back(l.id);
  }

  model::ItemsPage page(const ItemsFilter& filter, const PageRequest& request) {
    auto p = store().get_items_page(filter, request);
    if (!p) throw std::runtime_error(p.error().display());
    return std::move(*p);
  }

  std::vector<std::string> expected_;
};

TEST_F(PagingTest, CursorsVisitEveryLiveCopyOnceNewestFirst) {
  ASSERT_EQ(expected_.size(), 35u);
  std::vector<std::string> seen;
  PageRequest request;
  request.limit = 16;
  std::vector<std::size_t> sizes;
  while (true) {
    auto p = page({}, request);
    sizes.push_back(p.items.size());
    for (auto& id : ids_of(p)) seen.push_back(id);
    EXPECT_FALSE(p.total_count);
    EXPECT_FALSE(p.pages_count);
    if (!p.next_cursor) break;
    auto pos = cursor::decode(*p.next_cursor);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->id, p.items.back().id);
    EXPECT_EQ(pos->updated_at_ms, p.items.back().updated_at);
    request.cursor = p.next_cursor;
    ASSERT_LT(sizes.size(), 5u);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 16, 3}));
  EXPECT_EQ(seen, expected_);
}

TEST_F(PagingTest, PageNumbersAndTotals) {
  auto first = page({}, numbered(1));
  EXPECT_EQ(ids_of(first), std::vector<std::string>(expected_.begin(), expected_.begin() + 16));
  EXPECT_EQ(first.total_count, 35);
  EXPECT_EQ(first.pages_count, 3);
  ASSERT_TRUE(first.next_cursor);

  auto second = page({}, numbered(2));
  EXPECT_EQ(ids_of(second), std::vector<std::string>(expected_.begin() + 16, expected_.begin() + 32));
  auto last = page({}, numbered(3));
  EXPECT_EQ(ids_of(last), std::vector<std::string>(expected_.begin() + 32, expected_.end()));
  EXPECT_FALSE(last.next_cursor);

  auto far = page({}, numbered(100'000));
  EXPECT_TRUE(far.items.empty());
  EXPECT_FALSE(far.next_cursor);
  EXPECT_EQ(far.total_count, 35);

  auto small = page({}, numbered(1, 5));
  EXPECT_EQ(small.items.size(), 5u);
  EXPECT_EQ(small.pages_count, 7);
}

TEST_F(PagingTest, PagesCountByMatches) {
  struct Case {
    std::size_t tagged;
    std::int64_t pages;
  };
  for (const Case c : {Case{33, 3}, Case{32, 2}, Case{16, 1}, Case{17, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.tagged);
    const std::string t = "set" + std::to_string(c.tagged);
    for (std::size_t i = 0; i < c.tagged && i < expected_.size(); ++i) tag(expected_[i], t);
    ItemsFilter filter;
    filter.tags = {t};
    auto p = page(filter, numbered(1));
    EXPECT_EQ(p.total_count, static_cast<std::int64_t>(c.tagged));
    EXPECT_EQ(p.pages_count, c.pages);
    EXPECT_EQ(p.items.size(), std::min<std::size_t>(c.tagged, 16));
    // A full page with nothing after it has no cursor.
    EXPECT_EQ(p.next_cursor.has_value(), c.tagged > 16);
  }
}

TEST_F(PagingTest, CursorWinsOverPageAndRangesHaveNoTotals) {
  PageRequest request = numbered(3);
  request.cursor = page({}, {}).next_cursor;
  auto p = page({}, request);
  EXPECT_EQ(ids_of(p), std::vector<std::string>(expected_.begin() + 16, expected_.begin() + 32));
  EXPECT_FALSE(p.total_count);
  EXPECT_FALSE(p.pages_count);

  request.page = 0;
  EXPECT_EQ(store().get_items_page({}, request).error(), StoreError::invalid(400, "Invalid page"));

  for (const auto& range : {model::ItemsRange{"1970-01-01T00:00:00.000Z", std::nullopt},
                            model::ItemsRange{std::nullopt, "2100-01-01T00:00:00.000Z"}}) {
    ItemsFilter filter;
    filter.range = range;
    auto ranged = page(filter, numbered(1));
    EXPECT_EQ(ranged.items.size(), 16u);
    EXPECT_FALSE(ranged.total_count);
    EXPECT_FALSE(ranged.pages_count);
  }
  ItemsFilter empty_bounds;
  empty_bounds.range = model::ItemsRange{"", ""};
  EXPECT_EQ(page(empty_bounds, numbered(1)).total_count, 35);

  PageRequest empty_cursor = numbered(2);
  empty_cursor.cursor = "";
  auto by_number = page({}, empty_cursor);
  EXPECT_EQ(by_number.items.front().id, expected_[16]);
  EXPECT_EQ(by_number.total_count, 35);
}

TEST_F(PagingTest, RequestChecksInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> search;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> page;
    std::optional<std::string> cursor;
    const char* message;
  };
  const std::string long_search(1001, 's');
  const std::vector<Case> cases = {
      {"limit 0", {}, 0, {}, {}, "Invalid limit"},
      {"limit 17", {}, 17, {}, {}, "Invalid limit"},
      {"limit -1", {}, -1, {}, {}, "Invalid limit"},
      {"page 0", {}, {}, 0, {}, "Invalid page"},
      {"page 100001", {}, {}, 100'001, {}, "Invalid page"},
      {"page -1", {}, {}, -1, {}, "Invalid page"},
      {"bad cursor", {}, {}, {}, "not a cursor", "Invalid cursor"},
      {"filter before limit", long_search, 0, {}, {}, "Invalid search"},
      {"limit before page", {}, 17, 0, {}, "Invalid limit"},
      {"page before cursor", {}, {}, 0, "bad", "Invalid page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemsFilter filter;
    filter.search = c.search;
    PageRequest request;
    request.limit = c.limit;
    request.page = c.page;
    request.cursor = c.cursor;
    auto r = store().get_items_page(filter, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(400, c.message));
  }
  EXPECT_EQ(page({}, {}).items.size(), 16u);
  EXPECT_EQ(page({}, numbered(1, 1)).items.size(), 1u);
}

class FilterTest : public StoreFixture {
 protected:
  std::string add(int n, std::string text, std::string source = "clipboard") {
    return create(text_item(item_id(n), std::move(text), std::move(source))).id;
  }
  std::set<std::string> matching(const ItemsFilter& filter) {
    auto p = store().get_items_page(filter, {});
    if (!p) throw std::runtime_error(p.error().display());
    auto total = store().get_items_total(filter);
    if (!total) throw std::runtime_error(total.error().display());
    EXPECT_EQ(*total, p->items.size());
    std::set<std::string> ids;
    for (const auto& item : p->items) ids.insert(item.id);
    return ids;
  }
  std::set<std::string> all() { return matching({}); }
};

TEST_F(FilterTest, PlainSearchLooksAtTextAndTagsOnly) {
  const auto hello = add(1, "Hello World");
  const auto tagged = add(2, "nothing here");
  tag(tagged, "my-needle-tag");
  NewItem files = text_item(item_id(3), "plain");
  files.files = std::vector<model::ItemFile>{{"needle.txt", std::nullopt, 1, "f"}};
  files.source_app = model::SourceApp{"needle", "needle", std::nullopt};
  create(std::move(files));
  const auto spaced = add(4, "two  spaces");
  const auto spaced_tag = add(5, "one space");
  tag(spaced_tag, "a  b");

  auto search = [&](std::string s) {
    ItemsFilter f;
    f.search = std::move(s);
    return matching(f);
  };
  EXPECT_EQ(search("hello"), std::set<std::string>{});
  EXPECT_EQ(search("Hello"), std::set<std::string>{hello});
  EXPECT_EQ(search("needle"), std::set<std::string>{tagged});
  EXPECT_EQ(search("  "), (std::set<std::string>{spaced, spaced_tag}));
  EXPECT_EQ(search("*"), all());
  EXPECT_EQ(search(""), all());
  EXPECT_EQ(all().size(), 5u);
}

TEST_F(FilterTest, TagsNeedAllAndSourcesAnyOne) {
  const auto both = add(1, "a");
  const auto one = add(2, "b", "manual");
  NewItem app = text_item(item_id(3), "c", "mcp");
  app.source_app = model::SourceApp{"org.example.App", "App", std::nullopt};
  const auto from_app = create(std::move(app)).id;
  tag(both, "x");
  tag(both, "y");
  tag(one, "x");

  ItemsFilter tags;
  tags.tags = {"x", "y"};
  EXPECT_EQ(matching(tags), std::set<std::string>{both});
  tags.tags = {"x"};
  EXPECT_EQ(matching(tags), (std::set<std::string>{both, one}));

  ItemsFilter sources;
  sources.sources = {{"origin", "manual"}, {"app", "org.example.App"}};
  EXPECT_EQ(matching(sources), (std::set<std::string>{one, from_app}));
  sources.sources = {{"app", "App"}};
  EXPECT_EQ(matching(sources), std::set<std::string>{});
}

TEST_F(FilterTest, TypesAndRange) {
  NewItem code = text_item(item_id(1), "x");
  code.content_type = "code";
  clock_->set(1'000);
  const auto c = create(std::move(code)).id;
  clock_->set(2'000);
  const auto untyped = add(2, "y");

  ItemsFilter types;
  types.types = {"code", "text"};
  EXPECT_EQ(matching(types), std::set<std::string>{c});

  auto range = [&](std::optional<std::int64_t> since, std::optional<std::int64_t> before) {
    ItemsFilter f;
    f.range = model::ItemsRange{};
    if (since) f.range->since = time::format_iso(*since);
    if (before) f.range->before = time::format_iso(*before);
    auto p = store().get_items_page(f, {});
    std::set<std::string> ids;
    for (const auto& item : p->items) ids.insert(item.id);
    return ids;
  };
  EXPECT_EQ(range(2'000, std::nullopt), std::set<std::string>{untyped});
  EXPECT_EQ(range(std::nullopt, 1'000), std::set<std::string>{c});
  EXPECT_EQ(range(1'000, 2'000), (std::set<std::string>{c, untyped}));
  EXPECT_EQ(range(1'001, 1'999), std::set<std::string>{});
}

TEST_F(FilterTest, CollectionScopes) {
  const std::string kept = item_id(100), gone = item_id(101);
  for (const auto& [id, deleted] : {std::pair{kept, false}, std::pair{gone, true}}) {
    exec(conn(), "INSERT INTO collections (id, name, created_at, updated_at, rev, deleted_at) "
                 "VALUES ('" + id + "', 'n', 1, 1, 'r', " + (deleted ? "9" : "NULL") + ")");
  }
  const auto plain = add(1, "a");
  const auto in_kept = add(2, "b");
  const auto in_gone = add(3, "c");
  exec(conn(), "UPDATE items SET collection_id = '" + kept + "' WHERE id = '" + in_kept + "'");
  exec(conn(), "UPDATE items SET collection_id = '" + gone + "' WHERE id = '" + in_gone + "'");

  auto in = [&](std::vector<std::string> ids) {
    ItemsFilter f;
    std::vector<json::Value> scopes;
    for (auto& id : ids) scopes.push_back(json::Value{{"id", id}});
    f.collections = std::move(scopes);
    return matching(f);
  };
  EXPECT_EQ(in({"default"}), (std::set<std::string>{plain, in_gone}));
  EXPECT_EQ(in({gone}), std::set<std::string>{});
  EXPECT_EQ(in({kept}), std::set<std::string>{in_kept});
  EXPECT_EQ(in({kept, "default"}), all());
  // Named collections only: a deleted one among them adds nothing, and a
  // column naming a collection that has no row still counts as that one.
  EXPECT_EQ(in({kept, gone}), std::set<std::string>{in_kept});
  const std::string unlisted = item_id(102);
  const auto orphan = add(4, "d");
  exec(conn(), "UPDATE items SET collection_id = '" + unlisted + "' WHERE id = '" + orphan + "'");
  EXPECT_EQ(in({unlisted, gone}), std::set<std::string>{orphan});
  EXPECT_EQ(in({"default"}), (std::set<std::string>{plain, in_gone}));
  ItemsFilter single;
  single.collection = json::Value{{"id", kept}};
  EXPECT_EQ(matching(single), std::set<std::string>{in_kept});
}

TEST_F(FilterTest, ValuesThatLookLikeSqlMatchOnlyAsData) {
  const std::string tricky = "') OR 1=1 --";
  const auto plain = add(1, "plain");
  const auto carrier = add(2, "text with " + tricky);
  const auto percent = add(3, "100% sure");
  const auto underscore = add(4, "snake_case");
  tag(carrier, tricky);
  tag(percent, "%");
  NewItem app = text_item(item_id(5), "from app");
  app.source_app = model::SourceApp{tricky, "App", std::nullopt};
  const auto from_app = create(std::move(app)).id;

  for (const auto& [value, carriers] :
       {std::pair{tricky, std::set<std::string>{carrier}},
        std::pair{std::string("%"), std::set<std::string>{percent}},
        std::pair{std::string("_"), std::set<std::string>{underscore}}}) {
    SCOPED_TRACE(value);
    ItemsFilter search;
    search.search = value;
    EXPECT_EQ(matching(search), carriers);
    ItemsFilter tags;
    tags.tags = {value};
    EXPECT_EQ(matching(tags), value == "_" ? std::set<std::string>{} : carriers);
  }
  ItemsFilter by_app;
  by_app.sources = {{"app", tricky}};
  EXPECT_EQ(matching(by_app), std::set<std::string>{from_app});
  by_app.sources = {{"origin", tricky}, {"app", "%"}};
  EXPECT_EQ(matching(by_app), std::set<std::string>{});
  EXPECT_EQ(all().size(), 5u);
  EXPECT_TRUE(all().contains(plain));
}

TEST(FilterPredicate, ValuesAreBoundNeverWritten) {
  const std::string mark = "zq'\"9%_";
  ItemsFilter f;
  f.search = mark;
  f.tags = {mark, mark + "2"};
  f.sources = {{"app", mark}, {"origin", mark}};
  f.types = {"code"};
  f.range = model::ItemsRange{"2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z"};
  f.collections = std::vector<json::Value>{json::Value{{"id", mark}}, json::Value{{"id", "default"}}};
  auto p = filter_predicate(f);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->conditions.size(), 9u);
  std::size_t placeholders = 0;
  for (const auto& c : p->conditions) {
    EXPECT_EQ(c.find("zq"), std::string::npos) << c;
    EXPECT_EQ(c.find("2024"), std::string::npos) << c;
    EXPECT_EQ(c.front(), '(');
    EXPECT_EQ(c.back(), ')');
    placeholders += static_cast<std::size_t>(std::count(c.begin(), c.end(), '?'));
  }
  EXPECT_EQ(placeholders, p->values.size());
  EXPECT_EQ(p->conditions.front(), "(i.deleted_at IS NULL)");
  EXPECT_EQ(p->conditions[4], "(json_extract(i.source_app, '$.id') = ? OR i.source = ?)");
  EXPECT_EQ(p->conditions[5], "(i.content_type IN (?))");
  EXPECT_TRUE(p->conditions.back().starts_with("((CASE WHEN"));
  const std::vector<SqlValue> values = {
      mark, mark, mark, mark + "2", mark, mark, std::string("code"),
      std::int64_t{1'704'067'200'000}, std::int64_t{1'706'745'600'000}, mark, std::string("default")};
  EXPECT_EQ(p->values, values);
}

TEST(FilterPredicate, RefusesWhatTheCheckWouldRefuse) {
  ItemsFilter types;
  types.types = {"Code"};
  EXPECT_EQ(filter_predicate(types).error(), StoreError::invalid(400, "Invalid type"));
  ItemsFilter range;
  range.range = model::ItemsRange{"bad", "worse"};
  EXPECT_EQ(filter_predicate(range).error(), StoreError::invalid(400, "Invalid since"));
  ItemsFilter scope;
  scope.collection = json::Value("default");
  EXPECT_EQ(filter_predicate(scope).error(), StoreError::invalid(400, "Invalid collection"));
  EXPECT_EQ(filter_collections(scope).error(), StoreError::invalid(400, "Invalid collection"));

  ItemsFilter both;
  both.collection = json::Value{{"id", "a"}};
  both.collections = std::vector<json::Value>{json::Value{{"id", "b"}}, json::Value{{"id", "c"}}};
  EXPECT_EQ(*filter_collections(both), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(scope_filter({}), ItemsFilter{});
  EXPECT_EQ(scope_filter({"a"}).collections,
            (std::vector<json::Value>{json::Value{{"id", "a"}}}));
}

class ArrivalTest : public FilterTest {};

TEST_F(ArrivalTest, HiddenArrivalsCountOnlyNewCopiesTheFilterHides) {
  const std::string coll = item_id(100);
  exec(conn(), "INSERT INTO collections (id, name, created_at, updated_at, rev) "
               "VALUES ('" + coll + "', 'n', 1, 1, 'r')");
  EXPECT_EQ(*store().arrival_mark(), 0u);
  add(1, "old red");
  add(2, "old blue");
  const auto mark = *store().arrival_mark();
  EXPECT_EQ(mark, 2u);
  add(3, "new red");
  add(4, "new blue");
  const auto other = add(5, "new blue elsewhere");
  exec(conn(), "UPDATE items SET collection_id = '" + coll + "' WHERE id = '" + other + "'");
  const auto unnumbered = add(6, "new green");
  exec(conn(), "UPDATE items SET arrival_seq = NULL WHERE id = '" + unnumbered + "'");
  tombstone(add(7, "new deleted"));
  EXPECT_EQ(*store().arrival_mark(), 7u);

  ItemsFilter red;
  red.search = "red";
  // Over every collection: new blue, new blue elsewhere.
  EXPECT_EQ(*store().count_hidden_arrivals(red, mark), 2u);
  // With the mark at 0 the old blue copy counts too.
  EXPECT_EQ(*store().count_hidden_arrivals(red, 0), 3u);
  EXPECT_EQ(*store().count_hidden_arrivals(red, 7), 0u);
  EXPECT_EQ(*store().count_hidden_arrivals(red, std::numeric_limits<std::uint64_t>::max()), 0u);
  EXPECT_EQ(*store().count_hidden_arrivals({}, 0), 0u);

  ItemsFilter red_default = red;
  red_default.collection = json::Value{{"id", "default"}};
  EXPECT_EQ(*store().count_hidden_arrivals(red_default, mark), 1u);
  ItemsFilter red_other = red;
  red_other.collections = std::vector<json::Value>{json::Value{{"id", coll}}};
  EXPECT_EQ(*store().count_hidden_arrivals(red_other, mark), 1u);

  ItemsFilter bad;
  bad.tags = {""};
  EXPECT_EQ(store().count_hidden_arrivals(bad, 0).error(), StoreError::invalid(400, "Invalid tag"));
  EXPECT_EQ(store().get_items_total(bad).error(), StoreError::invalid(400, "Invalid tag"));
}

TEST_F(ArrivalTest, EarliestCreationIgnoresTombstones) {
  EXPECT_EQ(*store().get_earliest_created_at(), std::nullopt);
  clock_->set(1'000);
  const auto oldest = add(1, "a");
  clock_->set(5'000);
  add(2, "b");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:01.000Z");
  tombstone(oldest);
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:05.000Z");
  tombstone(item_id(2));
  EXPECT_EQ(*store().get_earliest_created_at(), std::nullopt);
}

TEST_F(ArrivalTest, EarliestCreationFollowsEveryWrite) {
  clock_->set(5'000);
  add(1, "a");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:05.000Z");
  // Copies created here, the clock going back between them.
  clock_->set(3'000);
  const auto earlier = add(2, "b");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:03.000Z");
  clock_->set(9'000);
  add(3, "c");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:03.000Z");
  // A statement of this connection that is no create.
  exec(conn(), "UPDATE items SET created_at = 2000 WHERE id = '" + item_id(3) + "'");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:02.000Z");
  // Another connection's commit to the same file, then a create here.
  {
    auto other = sql::Connection::open(db_path().string());
    ASSERT_TRUE(other);
    exec(*other, "UPDATE items SET created_at = 1000 WHERE id = '" + earlier + "'");
  }
  clock_->set(10'000);
  add(4, "d");
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:01.000Z");
  tombstone(earlier);
  EXPECT_EQ(*store().get_earliest_created_at(), "1970-01-01T00:00:02.000Z");
}

TEST_F(ArrivalTest, CountsNeverGoNegative) {
  exec(conn(), "UPDATE arrival_clock SET seq = -4");
  EXPECT_EQ(*store().arrival_mark(), 0u);
  EXPECT_EQ(*next_arrival(conn()), 0u);
}

TEST_F(FilterTest, RankedRequestDoesNotFallBackToThePlainList) {
  add(1, "a");
  ItemsFilter f;
  f.search = "a";
  PageRequest ranked;
  ranked.ranked_search = true;
  ranked.page = 1;
  auto page = store().get_items_page(f, ranked);
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->total_count);  // served ranked: the plain list would count
  ranked.page.reset();
  ranked.limit = 0;
  EXPECT_EQ(store().get_items_page(f, ranked).error(), StoreError::invalid(400, "Invalid limit"));
  f.search = " * ";
  ranked.limit.reset();
  EXPECT_EQ(store().get_items_page(f, ranked)->items.size(), 0u);
}

}  // namespace
}  // namespace tandrill::store::testing
