// The facet lists on a real store: scopes, counts, labels, search, selected
// ids and the cursor, and the reader of the request argument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrill/base/base64.hpp"
#include "tandrill/store/filter_options.hpp"
#include "write_support.hpp"

namespace tandrill::store::testing {
namespace {

using model::FilterOption;
using model::FilterOptionsPage;
using model::FilterOptionsRequest;

// Builds the expected refusal; every one in this suite has status 400, so only the message varies.
StoreError bad(std::string m) { return StoreError::invalid(400, std::move(m)); }

class FacetTest : public WriteFixture {
 protected:
  // Unwraps the page or throws with the display text, which makes gtest fail the test at once.
  // Tests that expect an error call the store directly instead.
  FilterOptionsPage get(FilterOptionsRequest r) {
    auto page = store().get_filter_options(r);
    if (!page) throw std::runtime_error(page.error().display());
    return std::move(*page);
  }
  // Sets the dimension alone and leaves all other fields at their defaults, so each test adds just
  // what it examines.
  static FilterOptionsRequest of(std::string dimension) {
    FilterOptionsRequest r;
    r.dimension = std::move(dimension);
    return r;
  }
  // Keeps id and count in the order received, so a comparison checks sorting too but ignores
  // labels and icons.
  static std::vector<std::pair<std::string, std::uint64_t>> counts(const std::vector<FilterOption>& options) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& o : options) out.emplace_back(o.id, o.count);
    return out;
  }
  // Writes the column directly, which lets a test store values such as "spreadsheet". SQL cannot
  // bind a column name, so that part is joined into the statement and must be a literal from the
  // test; the value and the id are bound.
  void set(int n, std::string_view column, std::string_view value) {
    run_bound("UPDATE items SET " + std::string(column) + " = ?1 WHERE id = ?2", {value, item_id(n)});
  }
};

// Types are a fixed list: an empty store still returns all six, each with count 0. The second half
// shows that a search narrows this list by id as well, and that matching options stay even with
// count 0: "co" is found in "code" and in "rich_content".
TEST_F(FacetTest, TypesListAllSixAndSearchMatchesIdsToo) {
  auto page = get(of("types"));
  EXPECT_EQ(counts(page.options), (std::vector<std::pair<std::string, std::uint64_t>>{
                                      {"text", 0}, {"code", 0}, {"image", 0}, {"link", 0}, {"files", 0}, {"rich_content", 0}}));
  EXPECT_EQ(page.total_options, 6u);
  EXPECT_FALSE(page.next_cursor);

  create_text(1, "a");
  create_text(2, "b");
  create_text(3, "c");
  create_text(4, "gone");
  set(1, "content_type", "code");
  set(2, "content_type", "code");
  set(3, "content_type", "spreadsheet");  // outside the six: ignored
  set(4, "content_type", "code");
  // Item 4 also has type "code", so counting deleted items would give 3 instead of the expected 2.
  tombstone(item_id(4));
  auto r = of("types");
  r.search = "co";
  page = get(r);
  EXPECT_EQ(counts(page.options),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"code", 2}, {"rich_content", 0}}));
  // The total counts the options left after the search, not the full six.
  EXPECT_EQ(page.total_options, 2u);
}

// Items 1 to 4 are live and item 5 is deleted, and all five carry the tag "all". The count of that
// tag therefore shows which items a scope covers: 4 without a scope, 2 for "default" (items 1 and
// 3), 1 for colA (item 2).
TEST_F(FacetTest, TagsCountInTheCollectionScope) {
  collection("colA_________________", "editor");
  collection("colGone______________", "editor", true);
  for (int n = 1; n <= 5; ++n) create_text(n, "copy");
  place(item_id(2), "colA_________________");
  place(item_id(3), "colGone______________");
  // No collection is created under this id. Item 4 is counted when the id is asked for by name,
  // but not under "default", where a deleted collection's items do count.
  place(item_id(4), "colMissing___________");
  tombstone(item_id(5));
  for (int n = 1; n <= 5; ++n) tag(item_id(n), "all");
  tag(item_id(2), "in a");
  // Its only item is deleted, so this tag is missing from all expected lists.
  tag(item_id(5), "deleted only");
  // A tag that exists but sits on no item is left out of the options; it can still be asked for
  // through selected.
  ASSERT_TRUE(store().create_tag("never used"));
  // One unit above the 256 allowed for a tag in a filter. The expected lists leave it out.
  tag(item_id(1), std::string(257, 'x'));
  std::string astral;
  // By characters this tag would fit into 256, by UTF-16 units it does not. Its absence from the
  // expected lists shows that units are counted.
  for (int i = 0; i < 200; ++i) astral += "\xF0\x9F\x98\x80";  // 200 characters, 400 UTF-16 units
  tag(item_id(1), astral);

  using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
  struct Case {
    const char* name;
    std::optional<std::string> collection;
    std::optional<std::vector<std::string>> collections;
    Counts expected;
  } cases[] = {
      {"all", std::nullopt, std::nullopt, {{"all", 4}, {"in a", 1}}},
      {"empty list means all", std::nullopt, std::vector<std::string>{}, {{"all", 4}, {"in a", 1}}},
      {"default: no collection and a deleted one", "default", std::nullopt, {{"all", 2}}},
      {"one collection", "colA_________________", std::nullopt, {{"all", 1}, {"in a", 1}}},
      {"a list", std::nullopt, std::vector<std::string>{"colA_________________", "colMissing___________"},
       {{"all", 2}, {"in a", 1}}},
  };
  for (const auto& c : cases) {
    auto r = of("tags");
    r.collection = c.collection;
    r.collections = c.collections;
    EXPECT_EQ(counts(get(r).options), c.expected) << c.name;
  }

  auto r = of("tags");
  // The selected ids are answered one for one, in request order and with the repeat kept. "in a"
  // gets 0 because its only item, number 2, lies outside the default scope.
  r.selected = {"never used", "in a", "never used"};
  r.collection = "default";
  auto page = get(r);
  EXPECT_EQ(page.selected, (std::vector<FilterOption>{{"never used", "never used", 0, std::nullopt},
                                                      {"in a", "in a", 0, std::nullopt},
                                                      {"never used", "never used", 0, std::nullopt}}));
}

// An item is counted once under its app and once under its origin: the five items with an app give
// 2 + 1 + 2, and the six origins give 5 + 1. An app without a name is labelled with its id.
TEST_F(FacetTest, SourcesLabelAppsFromTheirLatestCopy) {
  for (int n = 1; n <= 6; ++n) {
    // Moving the clock on by one millisecond per item makes "latest" definite: item 2 is newer
    // than item 1, so "New Name" and its icon win.
    clock_->set(1'700'000'000'000 + n);
    create_text(n, "copy");
  }
  set(1, "source_app", R"({"id":"org.editor","name":"Old Name","iconPng":"old"})");
  set(2, "source_app", R"({"id":"org.editor","name":"New Name","iconPng":"new"})");
  set(3, "source_app", R"({"id":"org.nameless"})");
  set(4, "source_app", R"({"id":"org.tied","name":"Lower"})");
  set(5, "source_app", R"({"id":"org.tied","name":"Higher"})");
  // Gives both org.tied items the same update time, so time alone cannot pick the label. The tie
  // must still resolve the same way, to "Higher" from item 5.
  exec(conn(), "UPDATE items SET updated_at = 7 WHERE id IN ('" + item_id(4) + "', '" + item_id(5) + "')");
  set(6, "source", "manual");

  auto r = of("sources");
  // Ids without any item still come back, with count 0 and the part after the prefix as label. A
  // known app keeps its label, count and icon.
  r.selected = {"origin:nowhere", "app:org.absent", "app:org.editor"};
  auto page = get(r);
  EXPECT_EQ(page.options, (std::vector<FilterOption>{
                              {"app:org.editor", "New Name", 2, "new"},
                              {"app:org.nameless", "org.nameless", 1, std::nullopt},
                              {"app:org.tied", "Higher", 2, std::nullopt},
                              {"origin:clipboard", "clipboard", 5, std::nullopt},
                              {"origin:manual", "manual", 1, std::nullopt},
                          }));
  EXPECT_EQ(page.selected, (std::vector<FilterOption>{{"origin:nowhere", "nowhere", 0, std::nullopt},
                                                      {"app:org.absent", "org.absent", 0, std::nullopt},
                                                      {"app:org.editor", "New Name", 2, "new"}}));
}

// The search is trimmed, then matched anywhere in the name with only ASCII letters folded, so " e
// " finds "Energy" and "other". "%" and "_" stand for themselves and are not wildcards. The full
// lists also show the order: capitals come before small letters, and non-ASCII names last.
TEST_F(FacetTest, SearchTrimsAndFoldsAsciiOnly) {
  create_text(1, "copy");
  for (const char* name : {"Energy", "\xC3\x89t\xC3\xA9", "other", "') OR 1=1 --", "100%", "a_b"}) tag(item_id(1), name);
  struct Case {
    std::optional<std::string> search;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, {"') OR 1=1 --", "100%", "Energy", "a_b", "other", "\xC3\x89t\xC3\xA9"}},
      {"   ", {"') OR 1=1 --", "100%", "Energy", "a_b", "other", "\xC3\x89t\xC3\xA9"}},
      {" e ", {"Energy", "other"}},
      {"\xC3\xA9t\xC3\xA9", {}},  // "é" never matches "É"
      {"%", {"100%"}},
      {"_", {"a_b"}},
      {"') or", {"') OR 1=1 --"}},
  };
  for (const auto& c : cases) {
    auto r = of("tags");
    r.search = c.search;
    auto page = get(r);
    std::vector<std::string> ids;
    for (const auto& o : page.options) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.search.value_or("(none)");
    // With fewer options than a page holds, the total must equal the number of matches.
    EXPECT_EQ(page.total_options, c.ids.size());
  }
}

// Without a limit a page holds 50 options, so 120 tags come as 50, 50 and 20. The total stays 120
// on each page, whatever the cursor.
TEST_F(FacetTest, PagesByCursor) {
  create_text(1, "copy");
  for (int i = 0; i < 120; ++i) {
    char name[8];
    // Zero padding makes text order equal number order, so the position in the list can be read
    // from the name.
    std::snprintf(name, sizeof name, "t%03d", i);
    tag(item_id(1), name);
  }
  auto r = of("tags");
  std::vector<std::size_t> sizes;
  std::vector<std::string> seen;
  // Feeds each page's cursor into the next request until a page has none, which marks the end.
  while (true) {
    auto page = get(r);
    EXPECT_EQ(page.total_options, 120u);
    sizes.push_back(page.options.size());
    for (const auto& o : page.options) seen.push_back(o.id);
    if (!page.next_cursor) break;
    r.cursor = page.next_cursor;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  ASSERT_EQ(seen.size(), 120u);
  // Index 50 opens the second page. "t050" there means that nothing was repeated or skipped at the
  // page border.
  EXPECT_EQ(seen[50], "t050");

  // A vanished option: the page continues at its position.
  r.cursor = CursorPayload{"t049x"}.encode();
  // No tag is called "t049x", but it sorts after "t049" and before "t050", so the page starts at
  // "t050".
  EXPECT_EQ(get(r).options.front().id, "t050");
  r.limit = 10;
  r.cursor.reset();
  // The cursor holds the last id of its page: ten options run from "t000" to "t009".
  EXPECT_EQ(get(r).next_cursor, CursorPayload{"t009"}.encode());
}

// The first loop checks the payload alone, including a colon, quotes and a non-ASCII letter inside
// the id. The second sends real cursors back to the store for each dimension.
TEST_F(FacetTest, OwnCursorsRoundTripInEveryDimension) {
  for (const char* id : {"text", "rich_content", "app:x:y", "origin:clipboard", "tag \"quoted\" é"}) {
    auto decoded = CursorPayload::decode(CursorPayload{id}.encode());
    ASSERT_TRUE(decoded) << id;
    EXPECT_EQ(decoded->after, id);
  }
  create_text(1, "copy");
  tag(item_id(1), "a");
  tag(item_id(1), "b");
  set(1, "content_type", "code");
  set(1, "source_app", R"({"id":"org.app"})");
  for (const char* dimension : {"tags", "sources", "types"}) {
    auto r = of(dimension);
    // A limit of 1 forces a second page, because each dimension has at least two options here:
    // tags "a" and "b", the app and the origin as sources, and the six types.
    r.limit = 1;
    auto first = get(r);
    ASSERT_TRUE(first.next_cursor) << dimension;
    r.cursor = first.next_cursor;
    auto second = get(r);
    ASSERT_FALSE(second.options.empty()) << dimension;
    EXPECT_NE(second.options.front().id, first.options.front().id) << dimension;
  }
}

// Each row spoils a valid tags request. A search of 1001 blanks is refused although trimming would
// empty it, so its length is checked on the raw text. A single collection excludes even an empty
// list. The tags cursor fails for types because "work" is not one of the six ids.
TEST_F(FacetTest, Refusals) {
  // Encodes arbitrary JSON as a cursor, so that rows can get past the base64 step and reach the
  // checks on the content.
  const auto enc = [](std::string_view json) { return base::base64::encode_url(json); };
  const std::string tags_cursor = CursorPayload{"work"}.encode();
  // The JSON is 13 bytes long, one more than four groups of three, so standard base64 has to pad
  // it.
  const std::string padded = base::base64::encode(R"({"after":"a"})");  // ends in "="
  ASSERT_TRUE(padded.ends_with("="));
  // These 14 bytes fill 112 bits, but 19 symbols hold 114, so the last symbol has two spare bits,
  // normally zero. It is "0" (value 52, binary 110100); raising it to "1" sets a spare bit while
  // the data bits stay the same. Such a second spelling of one cursor must be refused.
  std::string trailing = enc(R"({"after":"ab"})");
  trailing.back() = trailing.back() == 'A' ? 'B' : static_cast<char>(trailing.back() + 1);  // non-zero spare bits
  struct Case {
    const char* name;
    std::function<void(FilterOptionsRequest&)> edit;
    std::string message;
  } cases[] = {
      {"no dimension", [](auto& r) { r.dimension = ""; }, "Invalid filter dimension"},
      {"dimension case", [](auto& r) { r.dimension = "Tags"; }, "Invalid filter dimension"},
      {"collection and empty list", [](auto& r) { r.collection = "default"; r.collections = std::vector<std::string>{}; },
       "Invalid collection"},
      {"collection form", [](auto& r) { r.collection = "col"; }, "Invalid collection"},
      {"collections form", [](auto& r) { r.collections = std::vector<std::string>{"default", "x"}; }, "Invalid collection"},
      {"21 collections", [](auto& r) { r.collections = std::vector<std::string>(21, "default"); }, "Invalid collection"},
      {"search", [](auto& r) { r.search = std::string(1001, ' '); }, "Invalid search"},
      {"21 selected", [](auto& r) { r.selected = std::vector<std::string>(21, "a"); }, "Invalid selected filter"},
      {"empty selected id", [](auto& r) { r.selected = {""}; }, "Invalid selected filter"},
      {"limit 0", [](auto& r) { r.limit = 0; }, "Invalid limit"},
      {"limit 101", [](auto& r) { r.limit = 101; }, "Invalid limit"},
      {"limit -1", [](auto& r) { r.limit = -1; }, "Invalid limit"},
      {"empty cursor", [](auto& r) { r.cursor = ""; }, "Invalid cursor"},
      {"1025 characters", [](auto& r) { r.cursor = std::string(1025, 'A'); }, "Invalid cursor"},
      {"padding", [&](auto& r) { r.cursor = padded; }, "Invalid cursor"},
      {"bad symbol", [&](auto& r) { r.cursor = "ab+/"; }, "Invalid cursor"},
      {"trailing bits", [&](auto& r) { r.cursor = trailing; }, "Invalid cursor"},
      {"not an object", [&](auto& r) { r.cursor = enc(R"("work")"); }, "Invalid cursor"},
      {"empty after", [&](auto& r) { r.cursor = enc(R"({"after":""})"); }, "Invalid cursor"},
      {"repeated after", [&](auto& r) { r.cursor = enc(R"({"after":"a","after":"b"})"); }, "Invalid cursor"},
      {"repeated inner key", [&](auto& r) { r.cursor = enc(R"({"after":"a","x":{"k":1,"k":2}})"); }, "Invalid cursor"},
      {"tags cursor to types", [&](auto& r) { r.dimension = "types"; r.cursor = tags_cursor; }, "Invalid cursor"},
      // Checked in order: the dimension before everything, the limit before the cursor.
      {"order", [](auto& r) { r.dimension = "x"; r.limit = 0; }, "Invalid filter dimension"},
      {"order 2", [](auto& r) { r.limit = 0; r.cursor = ""; }, "Invalid limit"},
  };
  for (const auto& c : cases) {
    auto r = of("tags");
    c.edit(r);
    // Calls the store directly, since get() would throw on the errors wanted here.
    auto page = store().get_filter_options(r);
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(page.error(), bad(c.message)) << c.name;
  }
  auto r = of("tags");
  r.cursor = enc(R"([{"after":"a","other":1}])");  // the one-element array form, other members ignored
  EXPECT_TRUE(store().get_filter_options(r)) << "array form";
}

// The object form goes by key and ignores unknown ones. The array form goes by position:
// dimension, collection, collections, search, selected, cursor, limit. An eighth element is
// refused. Null is accepted for optional fields but not for dimension or selected, and a limit
// with a decimal point is refused even when whole, as in 2.0.
TEST(FilterOptionsRequestArg, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    std::optional<FilterOptionsRequest> expected;  // none: refused
    // Read only for refused rows. Left empty it would match any message, so such rows should name
    // a part.
    const char* error_part = "";
  };
  FilterOptionsRequest types;
  types.dimension = "types";
  FilterOptionsRequest full;
  full.dimension = "tags";
  full.collection = "default";
  full.search = "s";
  full.selected = {"a"};
  full.limit = 3;
  const Case cases[] = {
      {"{}", FilterOptionsRequest{}},
      {"[]", FilterOptionsRequest{}},
      {R"(["types"])", types},
      {R"({"dimension":"types","unknown":[1]})", types},
      {R"(["tags","default",null,"s",["a"],null,3])", full},
      {R"({"dimension":"tags","collection":"default","search":"s","selected":["a"],"limit":3})", full},
      {R"({"dimension":null})", std::nullopt, "invalid type: null"},
      {R"({"selected":null})", std::nullopt, "invalid type: null"},
      {R"({"limit":10.5})", std::nullopt, "invalid type: floating point"},
      {R"({"limit":2.0})", std::nullopt, "invalid type: floating point"},
      {R"(["tags",null,null,null,[],null,null,null])", std::nullopt, "fewer elements in array"},
      {R"("tags")", std::nullopt, "expected struct FilterOptionsRequest"},
  };
  for (const auto& c : cases) {
    // The request travels as the argument "request" of a named command; the error prefix checked
    // below repeats both names.
    auto r = model::filter_options_request_arg(
        base::json::Invocation{"items_get_filter_options", base::json::Value{{"request", base::json::Value::parse(c.json)}}});
    if (c.expected) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_TRUE(r.error().starts_with("invalid args `request` for command `items_get_filter_options`: ")) << r.error();
      // Only a part of the reason is sought, so its remaining wording may change without breaking
      // the row.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << ": " << r.error();
    }
  }
}

// Compares the written text, not parsed values, so key order counts. A missing icon is written as
// null rather than left out.
TEST(FilterOptionsJson, KeysInOrder) {
  FilterOptionsPage page{{{"app:x", "X", 2, "png"}}, {{"t", "t", 0, std::nullopt}}, "cur", 1};
  EXPECT_EQ(base::json::write(model::filter_options_page_json(page)),
            R"({"options":[{"id":"app:x","label":"X","count":2,"iconPng":"png"}],)"
            R"("selected":[{"id":"t","label":"t","count":0,"iconPng":null}],"nextCursor":"cur","totalOptions":1})");
  // Fixes the cursor's exact form: URL base64 of a compact object whose only member is "after".
  EXPECT_EQ(CursorPayload{"a"}.encode(), base::base64::encode_url(R"({"after":"a"})"));
}

}  // namespace
}  // namespace tandrill::store::testing
