/*
 * Checks how the filter, page and delete arguments of item commands are read from JSON, and that
 * filters have a canonical text. The argument tests wrap a literal in an Invocation and compare
 * either the value read or the whole error, prefix included. The canonical text tests call the
 * filter reader directly and compare texts: equal filters must give one text and the listed
 * unequal ones different texts. An empty error in a table row means that the input must read.
 */
#include <gtest/gtest.h>

#include <string>

#include "tandrill/store/model_filter.hpp"

namespace tandrill::model {
namespace {

using json::Value;

// Falls back to an empty Value after reporting the bad literal, so the test goes on without
// reading a failed result.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// The command name is passed along because it is part of the expected error text.
json::Invocation invocation(std::string command, std::string_view args) {
  return json::Invocation{std::move(command), parse(args)};
}

TEST(ItemsFilterArg, EmptyFormsAreTheEmptyFilter) {
  // Every field has a default, so an array with no elements is as good as an object with no keys.
  for (const char* args : {R"({"filter":{}})", R"({"filter":[]})"}) {
    auto f = items_filter_arg(invocation("items_get_total", args));
    ASSERT_TRUE(f) << args;
    EXPECT_EQ(*f, ItemsFilter{}) << args;
    // An absent search is no value at all, which is not the same as an empty string.
    EXPECT_FALSE(f->search || f->range || f->collection || f->collections);
  }
}

// Each row: the `filter` argument and the shell's error, or empty when it reads.
TEST(ItemsFilterArg, ReaderTable) {
  const std::string prefix = "invalid args `filter` for command `items_get_page`: ";
  struct Case {
    const char* args;
    std::string error;
  };
  // A missing key and a null filter give different errors. Words in types are not checked here, so
  // "TEXT" reads. The fields collection and collections take JSON of different kinds without
  // complaint. Keys are case-sensitive: "Search" counts as unknown, so its number is ignored,
  // although a number under "search" is an error. As an array the filter has seven positions, and
  // an eighth element is refused.
  const Case cases[] = {
      {R"({})", prefix + "command items_get_page missing required key filter"},
      {R"({"filter":null})", prefix + "invalid type: null, expected struct ItemsFilter"},
      {R"({"filter":"x"})", prefix + "invalid type: string \"x\", expected struct ItemsFilter"},
      {R"({"filter":{"search":null}})", ""},
      {R"({"filter":{"search":1}})", prefix + "invalid type: integer `1`, expected a string"},
      {R"({"filter":{"tags":null}})", prefix + "invalid type: null, expected a sequence"},
      {R"({"filter":{"tags":"a"}})", prefix + "invalid type: string \"a\", expected a sequence"},
      {R"({"filter":{"types":["TEXT"]}})", ""},
      {R"({"filter":{"sources":[{}]}})", ""},
      {R"({"filter":{"sources":[{"kind":null}]}})",
       prefix + "invalid type: null, expected a string"},
      {R"({"filter":{"sources":[1]}})",
       prefix + "invalid type: integer `1`, expected struct ItemsSource"},
      {R"({"filter":{"sources":[["app","x","y"]]}})",
       prefix + "invalid length 3, expected fewer elements in array"},
      {R"({"filter":{"range":null}})", ""},
      {R"({"filter":{"range":{"since":null,"before":"b"}}})", ""},
      {R"({"filter":{"range":"x"}})", prefix + "invalid type: string \"x\", expected struct ItemsRange"},
      {R"({"filter":{"collection":null,"collections":null}})", ""},
      {R"({"filter":{"collection":7,"collections":[1,"a",{"id":"x"}]}})", ""},
      {R"({"filter":{"collections":{}}})", prefix + "invalid type: map, expected a sequence"},
      {R"({"filter":{"unknown":[1,2,{"deep":null}],"Search":1}})", ""},
      {R"({"filter":["s",[],[],[],null,null,null]})", ""},
      {R"({"filter":["s",[],[],[],null,null,null,1]})",
       prefix + "invalid length 8, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto f = items_filter_arg(invocation("items_get_page", c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(f) << c.args << ": " << f.error();
    } else {
      ASSERT_FALSE(f) << c.args;
      EXPECT_EQ(f.error(), c.error) << c.args;
    }
  }
}

// Values come through unchanged: the spaces around the search text and the capital letters in tags
// and types are kept.
TEST(ItemsFilterArg, MembersReadAsGiven) {
  auto f = items_filter_arg(invocation(
      "items_get_page",
      R"({"filter":{"search":" a ","tags":["T"],"sources":[{},{"kind":"app","id":"x"},["origin"]],)"
      R"("types":["Text"],"range":{"since":"s"},"collection":{"id":"c","b":1},"collections":[]}})"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->search, " a ");
  EXPECT_EQ(f->tags, std::vector<std::string>{"T"});
  // An empty object gives empty kind and id, and the one-element array fills kind, its first
  // position.
  EXPECT_EQ(f->sources, (std::vector<ItemsSource>{{"", ""}, {"app", "x"}, {"origin", ""}}));
  EXPECT_EQ(f->types, std::vector<std::string>{"Text"});
  EXPECT_EQ(f->range, (ItemsRange{"s", std::nullopt}));
  // The whole JSON value is kept, including the key b next to id.
  EXPECT_EQ(f->collection, parse(R"({"id":"c","b":1})"));
  // An empty collections list is present, whereas leaving out the key gives no list. The filter
  // built below from no keys has to show that difference.
  ASSERT_TRUE(f->collections);
  EXPECT_TRUE(f->collections->empty());

  auto absent = items_filter_arg(invocation("items_get_page", R"({"filter":{}})"));
  ASSERT_TRUE(absent);
  EXPECT_NE(*absent, *f);
  EXPECT_FALSE(absent->collections);
}

TEST(PageRequestArg, ReaderTable) {
  const std::string prefix = "invalid args `request` for command `items_get_page`: ";
  struct Case {
    const char* args;
    std::string error;
    // Rows that expect an error leave this at its default, since it is compared only after a
    // successful read.
    PageRequest want = {};
  };
  // The reader checks type and 64-bit range and nothing else, so page -3 and the largest possible
  // limit both come through, and code that uses them must set its own bounds. A fraction is
  // refused, not rounded. The array order is rankedSearch, cursor, page, limit. Null is fine for
  // the last three but not for rankedSearch, which is a plain boolean with a default.
  const Case cases[] = {
      {R"({"request":{}})", "", {}},
      {R"({"request":[]})", "", {}},
      {R"({"request":{"rankedSearch":true,"cursor":"c","page":-3,"limit":9223372036854775807}})",
       "",
       {true, "c", -3, 9223372036854775807}},
      {R"({"request":[false,null,null,5]})", "", {false, std::nullopt, std::nullopt, 5}},
      {R"({"request":{"cursor":null,"page":null,"limit":null}})", "", {}},
      {R"({"request":{"rankedSearch":null}})", prefix + "invalid type: null, expected a boolean"},
      {R"({"request":{"rankedSearch":1}})", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"request":{"page":1.5}})", prefix + "invalid type: floating point `1.5`, expected i64"},
      {R"({"request":{"page":9223372036854775808}})",
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"request":{"limit":"5"}})", prefix + "invalid type: string \"5\", expected i64"},
      {R"({"request":[false,null,null,5,6]})",
       prefix + "invalid length 5, expected fewer elements in array"},
      {R"({"request":null})", prefix + "invalid type: null, expected struct PageRequest"},
      {R"({"filter":{}})", prefix + "command items_get_page missing required key request"},
  };
  for (const Case& c : cases) {
    auto r = page_request_arg(invocation("items_get_page", c.args));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.args << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.args;
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), c.error) << c.args;
    }
  }
}

TEST(DeleteArgsArg, ReaderTable) {
  const std::string prefix = "invalid args `request` for command `items_delete`: ";
  // The outer array is the request by position and the inner one is its first field, the item ids.
  auto ids = delete_args_arg(invocation("items_delete", R"({"request":[["a","b"]]})"));
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (DeleteArgs{{"a", "b"}, {}, std::nullopt, std::nullopt}));

  // Uses the object form with an unknown key z, which is skipped, and with no itemIds, which then
  // reads as an empty list.
  auto full = delete_args_arg(invocation(
      "items_delete",
      R"({"request":{"excludedItemIds":["x"],"itemId":"i","filter":{"tags":["t"]},"z":0}})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->item_ids.empty());
  EXPECT_EQ(full->excluded_item_ids, std::vector<std::string>{"x"});
  EXPECT_EQ(full->item_id, "i");
  ASSERT_TRUE(full->filter);
  EXPECT_EQ(full->filter->tags, std::vector<std::string>{"t"});

  struct Case {
    const char* args;
    std::string error;
  };
  // A fault inside the nested filter is reported under `request`, with no path to the field: a
  // null tags list reads just like a null itemIds list. The request has four positions, so five
  // elements are refused.
  const Case cases[] = {
      {R"({"request":{"filter":null,"itemId":null}})", ""},
      {R"({"request":{"itemIds":null}})", prefix + "invalid type: null, expected a sequence"},
      {R"({"request":{"excludedItemIds":[1]}})", prefix + "invalid type: integer `1`, expected a string"},
      {R"({"request":{"filter":{"tags":null}}})", prefix + "invalid type: null, expected a sequence"},
      {R"({"request":{"filter":5}})", prefix + "invalid type: integer `5`, expected struct ItemsFilter"},
      {R"({"request":[[],[],null,null,null]})",
       prefix + "invalid length 5, expected fewer elements in array"},
      {R"({"request":true})", prefix + "invalid type: boolean `true`, expected struct DeleteArgs"},
  };
  for (const Case& c : cases) {
    auto r = delete_args_arg(invocation("items_delete", c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.args << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), c.error) << c.args;
    }
  }
}

// Returns the empty filter when reading fails, but only after recording a test failure, so a
// broken literal cannot pass unnoticed as {}.
ItemsFilter filter_of(std::string_view text) {
  auto f = read_items_filter(parse(text));
  EXPECT_TRUE(f) << text;
  return f ? *f : ItemsFilter{};
}

// The base filter sets several fields, with nesting inside collection, so that order and depth are
// both put to the test.
TEST(CanonicalFilterText, EqualExactlyForEqualFilters) {
  const ItemsFilter base = filter_of(
      R"({"search":"a\"b","tags":["x"],"sources":[{"kind":"app","id":"i"}],"types":["text"],)"
      R"("range":{"since":"2024-01-01T00:00:00.000Z"},)"
      R"("collection":{"id":"c","name":"N","deep":{"z":1,"a":[{"y":2,"b":3}]}}})");
  const std::string text = canonical_filter_text(base);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 can only match at the start, so this is a prefix check. The quote inside
  // the search text must appear escaped.
  EXPECT_EQ(text.rfind("ItemsFilter { search: some(\"a\\\"b\"), tags: [\"x\"], ", 0), 0u) << text;

  // Member order in the request changes nothing, at any depth.
  EXPECT_EQ(canonical_filter_text(filter_of(
                R"({"collection":{"deep":{"a":[{"b":3,"y":2}],"z":1},"name":"N","id":"c"},)"
                R"("range":{"since":"2024-01-01T00:00:00.000Z"},"types":["text"],)"
                R"("sources":[{"id":"i","kind":"app"}],"tags":["x"],"search":"a\"b"})")),
            text);
  // A clone must be equal both as a value and in its text.
  EXPECT_EQ(canonical_filter_text(clone_items_filter(base)), text);
  EXPECT_EQ(clone_items_filter(base), base);

  // Every other difference shows, including members of `collection` other
  // than `id`, and texts that would run together without quoting.
  const char* different[] = {
      R"({"search":"a\"b","tags":["x"],"sources":[{"kind":"app","id":"i"}],"types":["text"],)"
      R"("range":{"since":"2024-01-01T00:00:00.000Z"},)"
      R"("collection":{"id":"c","name":"M","deep":{"z":1,"a":[{"y":2,"b":3}]}}})",
      R"({"search":"a\"b","tags":["x"],"sources":[{"kind":"app","id":"i"}],"types":["text"],)"
      R"("range":{"since":"2024-01-01T00:00:00.000Z"},)"
      R"("collection":{"id":"c","name":"N","deep":{"z":1,"a":[{"y":2,"b":3.0}]}}})",
      R"({"search":"a\"b","tags":["x"],"sources":[{"kind":"app","id":"i"}],"types":["text"],)"
      R"("range":{"before":"2024-01-01T00:00:00.000Z"},)"
      R"("collection":{"id":"c","name":"N","deep":{"z":1,"a":[{"y":2,"b":3}]}}})",
  };
  // Each row differs from the base in one point: a name inside collection, 3 against 3.0, and the
  // same date given as before instead of since.
  for (const char* d : different) EXPECT_NE(canonical_filter_text(filter_of(d)), text) << d;

  // Pairs that a careless format would merge. Without escaping, the tags a and b and the single
  // tag `a", "b` would both print as ["a", "b"]. A search for the word none must differ from no
  // search, and an empty search or list from an absent one. The last two pairs hold the same words
  // in other fields, so the text has to show which field a word belongs to.
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {R"({"tags":["a","b"]})", R"({"tags":["a\", \"b"]})"},
      {R"({"tags":["a,b"]})", R"({"tags":["a","b"]})"},
      {R"({"search":"none"})", R"({})"},
      {R"({"search":""})", R"({})"},
      {R"({"collections":[]})", R"({})"},
      {R"({"collections":[]})", R"({"collections":[null]})"},
      {R"({"collection":"x"})", R"({"collection":{"id":"x"}})"},
      {R"({"sources":[{"kind":"a","id":"b"}]})", R"({"sources":[{"kind":"b","id":"a"}]})"},
      {R"({"tags":["x"]})", R"({"types":["x"]})"},
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_NE(canonical_filter_text(filter_of(a)), canonical_filter_text(filter_of(b)))
        << a << " vs " << b;
  }
}

}  // namespace
}  // namespace tandrill::model
