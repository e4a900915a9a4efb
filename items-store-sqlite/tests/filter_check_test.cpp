// The check of filters from outside, and the choice between the plain and
// the ranked list.

#include <gtest/gtest.h>

#include <functional>

#include "tandrill/store/filter_check.hpp"
#include "tandrill/store/page.hpp"

namespace tandrill::validate {
namespace {

namespace json = base::json;
using model::ItemsFilter;
using model::ItemsRange;
using model::ItemsSource;

// This id has 21 characters, a form the check accepts beside the word "default"; "abc" and
// "Default" are refused.
const std::string kId = "abcdefghijklmnopqrstu";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units

// Builds the object form a collection must have. A bare string, an object without "id" and a
// numeric "id" are all refused in the table.
json::Value scope(const std::string& id) { return json::Value{{"id", id}}; }

// Joins whole byte sequences, so a multi-byte character stays intact. 500 copies of kEmoji take
// 2000 bytes but 1000 UTF-16 units, which is how the rows show that limits count units and not
// bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the table. The change starts from a default filter, so a row states only the fields
// it is about.
struct FilterCase {
  const char* name;
  std::function<void(ItemsFilter&)> change;
  const char* message;  // empty: accepted
};

// Most limits are tested in pairs, the last accepted size beside the first refused one: 1000 and
// 1001 units for a search, 256 and 257 for a tag or source id, 20 and 21 for list entries. The
// closing rows break two fields at once, because the message returned then shows which check runs
// first.
TEST(CheckFilter, Table) {
  const std::vector<FilterCase> cases = {
      {"empty filter", [](ItemsFilter&) {}, ""},
      {"collection default", [](ItemsFilter& f) { f.collection = scope("default"); }, ""},
      {"collection id", [](ItemsFilter& f) { f.collection = scope(kId); }, ""},
      {"collection null", [](ItemsFilter& f) { f.collection = json::Value(nullptr); }, ""},
      {"collection Default", [](ItemsFilter& f) { f.collection = scope("Default"); },
       "Invalid collection"},
      {"collection short id", [](ItemsFilter& f) { f.collection = scope("abc"); },
       "Invalid collection"},
      {"collection not an object", [](ItemsFilter& f) { f.collection = json::Value(kId); },
       "Invalid collection"},
      {"collection without id", [](ItemsFilter& f) { f.collection = json::Value::object(); },
       "Invalid collection"},
      {"collection id a number", [](ItemsFilter& f) { f.collection = json::Value{{"id", 5}}; },
       "Invalid collection"},
      {"collection with collections",
       [](ItemsFilter& f) {
         // Both values are valid on their own; it is their combination that is refused.
         f.collection = scope(kId);
         f.collections = std::vector<json::Value>{scope("default")};
       },
       "Invalid collection"},
      {"null collection with collections",
       [](ItemsFilter& f) {
         // A JSON null counts as no collection at all, so the list beside it is allowed. Inside
         // the list a null entry is refused.
         f.collection = json::Value(nullptr);
         f.collections = std::vector<json::Value>{scope("default"), scope(kId)};
       },
       ""},
      {"20 collections",
       [](ItemsFilter& f) { f.collections = std::vector<json::Value>(20, scope(kId)); }, ""},
      {"21 collections",
       [](ItemsFilter& f) { f.collections = std::vector<json::Value>(21, scope(kId)); },
       "Invalid collection"},
      {"collections with a null entry",
       [](ItemsFilter& f) { f.collections = std::vector<json::Value>{json::Value(nullptr)}; },
       "Invalid collection"},
      {"search of 1000 units", [](ItemsFilter& f) { f.search = std::string(1000, 's'); }, ""},
      {"search of 1001 units", [](ItemsFilter& f) { f.search = std::string(1001, 's'); },
       "Invalid search"},
      {"search of 500 emoji", [](ItemsFilter& f) { f.search = repeat(kEmoji, 500); }, ""},
      {"search of 500 emoji and one", [](ItemsFilter& f) { f.search = repeat(kEmoji, 500) + "a"; },
       "Invalid search"},
      {"tag of 256 units", [](ItemsFilter& f) { f.tags = {std::string(256, 't')}; }, ""},
      {"tag of 257 units", [](ItemsFilter& f) { f.tags = {std::string(257, 't')}; }, "Invalid tag"},
      {"tag of 128 emoji", [](ItemsFilter& f) { f.tags = {repeat(kEmoji, 128)}; }, ""},
      {"tag of 128 emoji and one", [](ItemsFilter& f) { f.tags = {repeat(kEmoji, 128) + "a"}; },
       "Invalid tag"},
      {"empty tag", [](ItemsFilter& f) { f.tags = {"a", ""}; }, "Invalid tag"},
      {"blank tag kept", [](ItemsFilter& f) { f.tags = {" "}; }, ""},
      {"20 tags", [](ItemsFilter& f) { f.tags = std::vector<std::string>(20, "t"); }, ""},
      {"21 tags", [](ItemsFilter& f) { f.tags = std::vector<std::string>(21, "t"); }, "Invalid tag"},
      {"both source kinds", [](ItemsFilter& f) { f.sources = {{"app", "x"}, {"origin", "manual"}}; },
       ""},
      {"source kind in capitals", [](ItemsFilter& f) { f.sources = {{"App", "x"}}; },
       "Invalid source"},
      {"source with empty id", [](ItemsFilter& f) { f.sources = {{"origin", ""}}; },
       "Invalid source"},
      {"source id of 256 units", [](ItemsFilter& f) { f.sources = {{"app", std::string(256, 'i')}}; },
       ""},
      {"source id of 257 units", [](ItemsFilter& f) { f.sources = {{"app", std::string(257, 'i')}}; },
       "Invalid source"},
      {"21 sources",
       [](ItemsFilter& f) { f.sources = std::vector<ItemsSource>(21, ItemsSource{"app", "x"}); },
       "Invalid source"},
      {"every type",
       [](ItemsFilter& f) { f.types = {"text", "code", "image", "link", "files", "rich_content"}; },
       ""},
      {"type in capitals", [](ItemsFilter& f) { f.types = {"Text"}; }, "Invalid type"},
      {"valid range",
       [](ItemsFilter& f) {
         // The first member is since and the second is before. Both are full timestamps with
         // milliseconds and "Z"; the date alone in "bad before" is refused, while empty strings
         // pass. When both bounds are bad, before is reported, although it is the second member.
         f.range = ItemsRange{"2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z"};
       },
       ""},
      {"empty bounds", [](ItemsFilter& f) { f.range = ItemsRange{"", ""}; }, ""},
      {"bad before", [](ItemsFilter& f) { f.range = ItemsRange{std::nullopt, "2024-01-01"}; },
       "Invalid before"},
      {"bad since", [](ItemsFilter& f) { f.range = ItemsRange{"yesterday", std::nullopt}; },
       "Invalid since"},
      {"both bounds bad", [](ItemsFilter& f) { f.range = ItemsRange{"x", "y"}; }, "Invalid before"},
      {"collection before search",
       [](ItemsFilter& f) {
         // The search is one unit over its limit too, so the expected message proves that the
         // collection is checked first.
         f.collection = scope("x");
         f.search = std::string(1001, 's');
       },
       "Invalid collection"},
      {"tags before sources",
       [](ItemsFilter& f) {
         // An empty tag and an unknown source kind are both errors; the tag must win.
         f.tags = {""};
         f.sources = {{"bad", "x"}};
       },
       "Invalid tag"},
      {"types before range",
       [](ItemsFilter& f) {
         // Types are matched with case, so "TEXT" fails before the bad range is looked at.
         f.types = {"TEXT"};
         f.range = ItemsRange{"x", "y"};
       },
       "Invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each row keeps one row's change from leaking into the next.
    ItemsFilter filter;
    c.change(filter);
    auto r = check_filter(filter);
    if (*c.message == '\0') {
      // The streamed error is evaluated only if the expectation fails, so it is not read from a
      // successful result.
      EXPECT_TRUE(r) << r.error();
    } else {
      // This is an ASSERT because the next line reads r.error(), which needs a failed result. A
      // row wrongly accepted therefore ends the whole table.
      ASSERT_FALSE(r);
      // Comparing whole errors also pins the status, 400 for each refusal here.
      EXPECT_EQ(r.error(), store::StoreError::invalid(400, c.message));
    }
  }
}

// Ranked needs the request's flag and a search that still says something once blanks are trimmed.
// " * " trims to "*", which counts as no search, but "**" is ranked. The next line character
// U+0085 is trimmed as a blank; the byte order mark U+FEFF is not, so it stays as search text.
TEST(PageMode, RankedOnlyForARealSearch) {
  struct Case {
    const char* name;
    bool ranked_search;
    std::optional<std::string> search;
    store::PageMode mode;
  };
  using store::PageMode;
  const std::vector<Case> cases = {
      {"not asked", false, "a", PageMode::Plain},
      {"no search", true, std::nullopt, PageMode::Plain},
      {"empty search", true, "", PageMode::Plain},
      {"two spaces", true, "  ", PageMode::Plain},
      {"star", true, "*", PageMode::Plain},
      {"star in blanks", true, " * ", PageMode::Plain},
      {"next line only", true, "\xC2\x85", PageMode::Plain},
      {"byte order mark only", true, "\xEF\xBB\xBF", PageMode::Ranked},
      {"two stars", true, "**", PageMode::Ranked},
      {"a letter", true, "a", PageMode::Ranked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemsFilter filter;
    filter.search = c.search;
    // The mode depends on two objects: the text comes from the filter, the flag from the page
    // request.
    model::PageRequest request;
    request.ranked_search = c.ranked_search;
    EXPECT_EQ(store::page_mode(filter, request), c.mode);
  }
}

}  // namespace
}  // namespace tandrill::validate
