// The item commands through the router, on a real store file.
#include <gtest/gtest.h>

#include "local_items_support.hpp"
#include "tandrill/base/log.hpp"

#include <fstream>
#include <sstream>

using namespace tandrill;
using base::json::Value;
using items_testing::ItemsFixture;
using items_testing::items_error;

namespace {

// The reply expected from commands that need the store when the app holds none. Its status is null
// and not left out, so a match also proves that the key is there.
const Value kNewer = items_error(std::nullopt, std::string(store::kNewerSchemaText));
const Value kInvalidSource = items_error(400, "Invalid item source");

// One node of a source path. The name is the same for each node, so between two cases only the
// kind, the basis and the flags can change the verdict.
Value app_node(std::string kind) { return {{"kind", std::move(kind)}, {"name", "Editor"}}; }

// The exact payload text of an event that names one copy. Events are compared as strings, so kind
// must come before itemIds. The id goes in without escaping and must hold no quote or backslash.
std::string upsert(const std::string& id) { return R"({"kind":"upsert","itemIds":[")" + id + R"("]})"; }

}  // namespace

// An observed source passes only with both flags on and a path made of app nodes: adding a
// browser.tab node is enough to refuse it. Declared, short-form and null sources pass with both
// flags off, and an unsupported version fails with both on.
TEST(ItemsCreate, CaptureFlagRuleAndForms) {
  const Value observed_app = {{"basis", "observed"}, {"version", 1}, {"path", Value::array({app_node("app")})}};
  const Value observed_mixed = {
      {"basis", "observed"}, {"version", 1}, {"path", Value::array({app_node("app"), app_node("browser.tab")})}};
  const Value declared_any = {{"basis", "declared"}, {"version", 1}, {"path", Value::array({app_node("mcp.tool")})}};
  const Value short_form = {{"path", Value::array({app_node("browser.tab")})}};
  struct Case {
    const char* name;
    bool integration, attribution;
    Value source;
    bool accepted;
  } cases[] = {
      {"observed app, both on", true, true, observed_app, true},
      {"observed app, attribution off", true, false, observed_app, false},
      {"observed app, integration off", false, true, observed_app, false},
      {"observed app, both off", false, false, observed_app, false},
      {"observed with another kind, both on", true, true, observed_mixed, false},
      {"declared, both off", false, false, declared_any, true},
      {"short form, both off", false, false, short_form, true},
      {"null source, both off", false, false, nullptr, true},
      {"version 2, both on", true, true, {{"version", 2}, {"basis", "declared"}, {"path", Value::array({app_node("app")})}}, false},
  };
  // Each case has its own fixture, so neither flags nor stored copies carry over from one row to
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemsFixture f;
    f.flags(c.integration, c.attribution);
    const std::string id = base::ids::new_id();
    auto r = f.call("items_create",
                    {{"item", {{"id", id}, {"source", "clipboard"}, {"text", "hello"}, {"itemSource", c.source}}}});
    // Taken before the items_get_item call below, which would add a reply of its own to the
    // sequence.
    auto seq = f.seq->take();
    if (c.accepted) {
      ASSERT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(r.value["id"], id);
      // A null source has no path to index, so that row checks only the id and the sequence.
      if (!c.source.is_null()) {
        EXPECT_EQ(r.value["itemSource"]["path"][0]["kind"], c.source["path"][0]["kind"]);
      }
      // The change is announced first and the caller answered second. The reply is recorded before
      // the promise is set, so both entries are present once call returns.
      ASSERT_EQ(seq.size(), 2u);
      EXPECT_EQ(seq[0], "event items_changed " + upsert(id));
      EXPECT_TRUE(seq[1].starts_with("ok ")) << seq[1];
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, kInvalidSource);
      EXPECT_EQ(seq.size(), 1u);  // the reply alone
      // The refusal must also leave nothing behind: the id cannot be read back.
      EXPECT_FALSE(f.call("items_get_item", {{"itemId", id}}).ok);
    }
  }
}

TEST(ItemsCreate, ArgumentFormsAndEmptyText) {
  ItemsFixture f;
  // The array form: 14 values in table order.
  const std::string id = base::ids::new_id();
  Value fourteen = Value::array({id, "manual", "from an array"});
  // Indexes 3 to 13 add eleven nulls to the three values above, which makes 14.
  for (int i = 3; i < 14; ++i) fourteen.push_back(nullptr);
  auto r = f.call("items_create", {{"item", fourteen}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["text"], "from an array");

  Value thirteen = fourteen;
  thirteen.erase(thirteen.size() - 1);
  // A new id, since the one in the copied array is already stored; the length is then the only
  // thing wrong.
  thirteen[0] = base::ids::new_id();
  r = f.call("items_create", {{"item", thirteen}});
  EXPECT_EQ(r.value, "invalid args `item` for command `items_create`: invalid length 13, expected struct "
                     "CreateItem with 14 elements");
  // This array keeps the id that is already stored, and the length error is still the reply: the
  // form of the argument is judged before the duplicate can matter.
  Value fifteen = fourteen;
  fifteen.push_back(nullptr);
  EXPECT_EQ(f.call("items_create", {{"item", fifteen}}).value,
            "invalid args `item` for command `items_create`: invalid length 15, expected fewer elements in array");
  EXPECT_EQ(f.call("items_create", {{"item", "text"}}).value,
            "invalid args `item` for command `items_create`: invalid type: string \"text\", expected struct CreateItem");
  EXPECT_EQ(f.call("items_create").value,
            "invalid args `item` for command `items_create`: command items_create missing required key item");

  // Unknown keys are ignored; an empty text is no text (so an image carries it).
  const std::string id2 = base::ids::new_id();
  r = f.call("items_create", {{"item", {{"id", id2}, {"source", "manual"}, {"text", ""}, {"image", "blob:1"},
                                        {"somethingNew", {1, 2}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The reply may leave the key out or give null; both mean that the copy has no text.
  EXPECT_FALSE(r.value.contains("text") && !r.value["text"].is_null()) << r.value.dump();
  auto events = f.events();
  // Of the six calls only the first and the last succeeded, so two events also show that the four
  // refusals announced nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], upsert(id2));
}

// With no contentType the type is worked out from the content: files and an image outrank the text
// beside them, a lone URL is a link, and a fence gives both the type code and its language as
// subtype. A type that is given stays, even for text that is a URL. A subtype alone is refused and
// not completed.
TEST(ItemsCreate, ClassifierDecidesAMissingType) {
  struct Case {
    const char* name;
    Value item;  // id and source added
    // Only whether this is set matters to the loop, which then expects the one subtype error.
    std::optional<Value> status;
    const char* type;
    Value sub_type;
  } cases[] = {
      {"one URL", {{"text", "https://example.com/a?b=1"}}, {}, "link", nullptr},
      {"files with text",
       {{"text", "notes"}, {"files", Value::array({{{"name", "a.txt"}, {"byteLength", 3}, {"assetId", "asset-1"}}})}},
       {}, "files", nullptr},
      {"image with text", {{"text", "caption"}, {"image", "blob:abc"}}, {}, "image", nullptr},
      {"fenced snippet", {{"text", "```python\ndef f(x):\n    return x + 1\n```"}}, {}, "code", "python"},
      {"given type kept", {{"text", "https://example.com"}, {"contentType", "text"}}, {}, "text", nullptr},
      {"subtype without type", {{"text", "x = 1"}, {"subType", "python"}}, Value(400), nullptr, nullptr},
  };
  // All rows share this store, so the loop gives each item a new id.
  ItemsFixture f;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value item = c.item;
    item["id"] = base::ids::new_id();
    item["source"] = "manual";
    auto r = f.call("items_create", {{"item", item}});
    if (c.status) {
      EXPECT_EQ(r.value, items_error(400, "Invalid item subtype"));
      // The refused row has a null type pointer, which must not reach the string comparison below.
      continue;
    }
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["contentType"], c.type);
    // The default turns a missing subType into null, so a reply that omits the key and one that
    // gives null both match a row without a subtype.
    EXPECT_EQ(r.value.value("subType", Value()), c.sub_type) << r.value.dump();
  }
}

// The steps build on one copy whose text goes from first to second, third and fourth. Each
// expectedText depends on the step before it, so the calls cannot be reordered on their own.
TEST(ItemsEdit, UpdatePatchAndEnrich) {
  ItemsFixture f;
  const std::string id = f.create_text("first");
  const std::string missing = base::ids::new_id();

  // A copy that does not exist: 404 and nothing announced, for update as for patch.
  EXPECT_EQ(f.call("items_update", {{"itemId", missing}, {"text", "x"}}).value, items_error(404, "Copy not found"));
  EXPECT_EQ(f.call("items_patch", {{"itemId", missing}, {"text", "x"}}).value, items_error(404, "Copy not found"));
  EXPECT_EQ(f.call("items_update", {{"itemId", "bad id"}, {"text", "x"}}).value, items_error(400, "Invalid copy ID"));
  // create_text drops its own entries, so an empty list here belongs to the three refused calls.
  EXPECT_TRUE(f.events().empty());

  auto r = f.call("items_update", {{"itemId", id}, {"text", "second"}});
  ASSERT_TRUE(r.ok);
  // An update answers with null, while the patch below answers with the changed item.
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(f.events(), std::vector<std::string>{upsert(id)});

  // A null expectedText asks for no comparison: the stored text is "second" at this point and the
  // patch goes through.
  r = f.call("items_patch", {{"itemId", id}, {"text", "third"}, {"expectedText", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["text"], "third");
  const Value conflict = items_error(409, "Item text changed since this editor was opened");
  // The stored text is now "third", so an editor that still expects "second" gets the conflict and
  // its text is not written.
  EXPECT_EQ(f.call("items_patch", {{"itemId", id}, {"text", "4"}, {"expectedText", "second"}}).value, conflict);
  // This reply stays in r until the enrichment part reads updatedAt from it, so the calls in
  // between must not assign r.
  r = f.call("items_patch", {{"itemId", id}, {"text", "fourth"}, {"expectedText", "third"}});
  ASSERT_TRUE(r.ok);
  // Two events for three patches: the conflict between the two successes announced nothing.
  EXPECT_EQ(f.events(), (std::vector<std::string>{upsert(id), upsert(id)}));

  // An image copy has no text: even "" does not match it.
  const std::string image = base::ids::new_id();
  ASSERT_TRUE(f.call("items_create", {{"item", {{"id", image}, {"source", "manual"}, {"image", "blob:x"}}}}).ok);
  // Called only to throw away the event of the image's creation, which would otherwise show up in
  // the later check for no events.
  f.events();
  EXPECT_EQ(f.call("items_patch", {{"itemId", image}, {"text", "t"}, {"expectedText", ""}}).value, conflict);

  // Enrichment.
  const std::string updated_at = r.value["updatedAt"];
  std::string stale = updated_at;
  // Changes the character before the last into another digit, so the text keeps its length but
  // differs in each case: an ending of 37Z becomes 30Z, and 30Z becomes 31Z.
  stale[stale.size() - 2] = stale[stale.size() - 2] == '0' ? '1' : '0';
  auto enrich = [&](Value input) { return f.call("items_apply_ai_enrichment", {{"input", std::move(input)}}); };
  // An enrichment made for an older state of the copy is dropped quietly: the call succeeds with
  // null and announces nothing, unlike a patch, which answers 409.
  r = enrich({{"itemId", id}, {"expectedUpdatedAt", stale}, {"expectedText", "fourth"}, {"tags", {"ai"}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(f.events().empty());
  // The time and text are right here, so it is the list of six tags that is refused.
  EXPECT_EQ(enrich({{"itemId", id}, {"expectedUpdatedAt", updated_at}, {"expectedText", "fourth"},
                    {"tags", {"a", "b", "c", "d", "e", "f"}}})
                .value,
            items_error(400, "Invalid AI enrichment"));
  EXPECT_EQ(enrich({{"itemId", id}, {"expectedUpdatedAt", updated_at}, {"contentType", "markdown"}, {"tags", Value::array()}})
                .value,
            "invalid args `input` for command `items_apply_ai_enrichment`: unknown variant `markdown`, expected one "
            "of `text`, `code`, `image`, `link`, `files`, `rich_content`");
  // The array form, six values.
  r = enrich(Value::array({id, updated_at, "fourth", nullptr, nullptr, {"ai"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // An outdated time would have given a successful reply too, so the event and the stored tag are
  // what prove the write. updated_at still matches because the three attempts above left the copy
  // as it was.
  EXPECT_EQ(f.events(), std::vector<std::string>{upsert(id)});
  EXPECT_EQ(f.call("items_get_item", {{"itemId", id}}).value["tags"], Value::array({"ai"}));
}

// The reply counts the selected copies that were deleted. Copies derived from them survive and are
// announced in a change of their own.
TEST(ItemsDelete, CountsAndChangeRecords) {
  ItemsFixture f;
  // Nothing selected.
  auto r = f.call("items_delete", {{"request", Value::object()}});
  // An empty request selects nothing; it does not stand for the whole history.
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(f.events().empty());

  // 3 copies, the first with 2 derived copies.
  std::vector<std::string> ids = {f.create_text("a"), f.create_text("b"), f.create_text("c")};
  std::vector<std::string> derived;
  for (int i = 0; i < 2; ++i) {
    derived.push_back(base::ids::new_id());
    auto d = f.call("items_create", {{"item", {{"id", derived.back()}, {"source", "manual"}, {"text", "d"},
                                               {"derivationKind", "rephrased"}, {"sourceItemId", ids[0]}}}});
    ASSERT_TRUE(d.ok) << d.value.dump();
  }
  // Clears the events and replies of the two derived copies, so that the next list holds only what
  // the delete announces.
  f.seq->take();
  r = f.call("items_delete", {{"request", {{"itemIds", ids}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Three and not five: the two derived copies are touched, not deleted.
  EXPECT_EQ(r.value, 3);
  Value del = {{"kind", "delete"}, {"itemIds", ids}};
  Value touch = {{"kind", "touch"}, {"itemIds", derived}};
  // Order matters here: the delete comes before the touch, and each list keeps the order in which
  // the ids were given or created.
  EXPECT_EQ(f.events(), (std::vector<std::string>{base::json::write(del), base::json::write(touch)}));

  // Too many excluded ids: refused, and nothing deleted.
  std::vector<std::string> excluded(501, derived[0]);
  // The list repeats a single id 501 times, so it is the number of entries that counts, not the
  // number of distinct ids.
  r = f.call("items_delete", {{"request", {{"excludedItemIds", excluded}, {"filter", {{"search", "d"}}}}}});
  EXPECT_EQ(r.value, items_error(413, "Too many excluded copy IDs"));
  EXPECT_TRUE(f.events().empty());
  // The two derived copies are still there, so they outlived their source and the refused request
  // removed neither.
  EXPECT_EQ(f.call("items_get_total", {{"filter", Value::object()}}).value, 2);
}

// The limit from both sides: 200 ids are named in one delete event, while 201 give one reset
// without ids. The reply states the exact count in both cases.
TEST(ItemsDelete, TwoHundredIdsAreListedAndMoreAreAReset) {
  for (std::size_t n : {200u, 201u}) {
    SCOPED_TRACE(n);
    ItemsFixture f;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(f.create_text("copy " + std::to_string(i)));
    auto r = f.call("items_delete", {{"request", {{"itemIds", ids}}}});
    EXPECT_EQ(r.value, n);
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    if (n == 200)
      EXPECT_EQ(events[0], base::json::write(Value{{"kind", "delete"}, {"itemIds", ids}}));
    else
      EXPECT_EQ(events[0], R"({"kind":"reset"})");
  }
}

TEST(ItemsDelete, AFailedEmitIsLoggedAndTheRestStillGoOut) {
  items_testing::TempFolder logs;
  ASSERT_TRUE(base::log::init(logs.path));
  {
    // The inner block ends the fixture, with its app and store, before the log is flushed and
    // read.
    ItemsFixture f;
    const std::string source = f.create_text("source");
    const std::string derived = base::ids::new_id();
    ASSERT_TRUE(f.call("items_create", {{"item", {{"id", derived}, {"source", "manual"}, {"text", "d"},
                                                  {"derivationKind", "rephrased"}, {"sourceItemId", source}}}})
                    .ok);
    const std::string other = f.create_text("other");
    f.seq->take();
    *f.fail_emit = [](const std::string& payload) {
      // A text makes the emit fail with that reason, and an empty string lets it pass. Only the
      // delete payload fails, so the touch that follows shows whether the remaining changes still
      // go out.
      return payload.starts_with(R"({"kind":"delete")") ? std::string("the page went away") : std::string();
    };
    auto r = f.call("items_delete", {{"request", {{"itemIds", {source, other}}}}});
    // The copies are gone from the store by then, so a failed announcement does not change the
    // count or turn the reply into an error.
    EXPECT_EQ(r.value, 2);
    // The emitter returns before recording a payload it fails, so only the touch is in the
    // sequence.
    EXPECT_EQ(f.events(), std::vector<std::string>{base::json::write(Value{{"kind", "touch"}, {"itemIds", {derived}}})});
  }
  base::log::flush();
  std::ifstream in(logs.path / base::log::kFileName);
  std::stringstream text;
  text << in.rdbuf();
  // The text is already in memory, so the log can be shut down here, before its folder is removed
  // at the end of the test.
  base::log::shutdown();
  const std::string s = text.str();
  const std::string line = "[tandrill::local_items] [WARN] Could not announce an item change: the page went away";
  auto at = s.find(line);
  EXPECT_NE(at, std::string::npos) << s;
  // Searching on from one past the first match shows that the warning was written once. If there
  // was no first match, at + 1 wraps to 0 and this search finds nothing either.
  EXPECT_EQ(s.find(line, at + 1), std::string::npos) << s;
}

// Arguments are judged in a fixed order. With both missing, items_get_page names request, and
// items_count_hidden_arrivals names the missing filter although its since is wrong as well.
TEST(ItemsRead, ArgumentOrderAndReplies) {
  ItemsFixture f;
  struct Case {
    const char* command;
    Value args;
    const char* error;
  } cases[] = {
      {"items_get_page", Value::object(),
       "invalid args `request` for command `items_get_page`: command items_get_page missing required key request"},
      {"items_get_page", {{"request", {{"page", 1}, {"limit", 10}}}},
       "invalid args `filter` for command `items_get_page`: command items_get_page missing required key filter"},
      {"items_get_total", {{"filter", nullptr}},
       "invalid args `filter` for command `items_get_total`: invalid type: null, expected struct ItemsFilter"},
      {"items_count_hidden_arrivals", {{"since", "1"}},
       "invalid args `filter` for command `items_count_hidden_arrivals`: command items_count_hidden_arrivals "
       "missing required key filter"},
      {"items_count_hidden_arrivals", {{"filter", Value::object()}, {"since", -1}},
       "invalid args `since` for command `items_count_hidden_arrivals`: invalid value: integer `-1`, expected u64"},
      {"items_count_hidden_arrivals", {{"filter", Value::object()}, {"since", 1.5}},
       "invalid args `since` for command `items_count_hidden_arrivals`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"items_count_hidden_arrivals", {{"filter", Value::object()}, {"since", "1"}},
       "invalid args `since` for command `items_count_hidden_arrivals`: invalid type: string \"1\", expected u64"},
      {"items_get_item", Value::object(),
       "invalid args `itemId` for command `items_get_item`: command items_get_item missing required key itemId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    auto r = f.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    // Argument errors are plain strings, whereas errors of the item store are objects with a
    // status and a message.
    EXPECT_EQ(r.value, c.error);
  }

  // An empty history.
  EXPECT_EQ(f.call("items_get_earliest", {{"anything", 1}}).value, nullptr);
  auto zero = f.call("items_get_total", {{"filter", Value::object()}, {"extra", true}});
  // The count must be a bare whole number even when it is zero, not null, text or a fraction.
  EXPECT_TRUE(zero.value.is_number_unsigned()) << zero.value.dump();
  EXPECT_EQ(zero.value, 0);
  EXPECT_EQ(f.call("items_get_item", {{"itemId", base::ids::new_id()}}).value, items_error(404, "Copy not found"));
  EXPECT_EQ(f.call("items_get_item", {{"itemId", "short"}}).value, items_error(400, "Invalid copy ID"));

  const std::string id = f.create_text("read me");
  // This command takes no arguments, so even an array in place of the usual object is accepted.
  auto mark = f.call("items_arrival_mark", Value::array({"ignored"}));
  ASSERT_TRUE(mark.ok);
  EXPECT_GE(mark.value.get<std::uint64_t>(), 1u);
  // The mark was taken after the copy was created, so nothing counts as having arrived since.
  EXPECT_EQ(f.call("items_count_hidden_arrivals", {{"filter", Value::object()}, {"since", mark.value}}).value, 0);
  EXPECT_EQ(f.call("items_get_item", {{"itemId", id}}).value["text"], "read me");
  auto page = f.call("items_get_page", {{"request", {{"page", 1}, {"limit", 10}}}, {"filter", Value::object()}});
  ASSERT_TRUE(page.ok) << page.value.dump();
  EXPECT_EQ(page.value["items"][0]["id"], id);
  EXPECT_TRUE(f.call("items_get_earliest").value.is_string());
  EXPECT_TRUE(f.events().empty());  // no read ever announces
}

// Each row with readable arguments gets the store's error, while a missing argument is reported
// first. The value "x" for expectedUpdatedAt also gets as far as the store check, so its form is
// not judged while the arguments are read. No flags are set here; the last row relies on the
// defaults leaving at least one of them off.
TEST(ItemsRead, WithoutAStoreArgumentsStillComeFirst) {
  ItemsFixture f(false);
  const std::string id = base::ids::new_id();
  struct Case {
    const char* command;
    Value args;
    Value reply;
  } cases[] = {
      {"items_get_total", Value::object(),
       "invalid args `filter` for command `items_get_total`: command items_get_total missing required key filter"},
      {"items_get_total", {{"filter", Value::object()}}, kNewer},
      {"items_get_earliest", Value::object(), kNewer},
      {"items_arrival_mark", Value::object(), kNewer},
      {"items_get_item", {{"itemId", id}}, kNewer},
      {"items_get_page", {{"request", Value::object()}, {"filter", Value::object()}}, kNewer},
      {"items_count_hidden_arrivals", {{"filter", Value::object()}, {"since", 0}}, kNewer},
      {"items_update", {{"itemId", id}, {"text", "t"}}, kNewer},
      {"items_patch", {{"itemId", id}, {"text", "t"}}, kNewer},
      {"items_apply_ai_enrichment", {{"input", {{"itemId", id}, {"expectedUpdatedAt", "x"}, {"tags", Value::array()}}}},
       kNewer},
      {"items_delete", {{"request", Value::object()}}, kNewer},
      {"items_create", {{"item", {{"id", id}, {"source", "manual"}, {"text", "t"}}}}, kNewer},
      // The capture-flag rule comes before the store check.
      {"items_create",
       {{"item",
         {{"id", id}, {"source", "clipboard"}, {"text", "t"},
          {"itemSource", {{"basis", "observed"}, {"version", 1}, {"path", Value::array({app_node("app")})}}}}}},
       kInvalidSource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    EXPECT_EQ(f.call(c.command, c.args).value, c.reply);
  }
  EXPECT_TRUE(f.events().empty());
}
