// The tag commands through the router, on a real store file: replies, the
// changes each announces (always before its reply), argument refusals and
// the store-absent answer.
#include <gtest/gtest.h>

#include "local_items/tags_commands.hpp"
#include "local_items_support.hpp"

using namespace tandrill;
using base::json::Value;
using items_testing::items_error;
using items_testing::ItemsFixture;

namespace {

// Runs the tag commands and the filter options command on the item fixture, whose router and
// recorder they share. A call goes through the router, its change event and its reply are recorded
// in order, and the tests compare that record with the reply value. Attach and detach are expected
// to touch one copy, and rename and delete to reset the whole list. Create, the reads and refused
// calls stay silent. Each test empties the recorder after its setup, since leftover entries would
// break the exact comparisons.
const Value kNewer = items_error(std::nullopt, std::string(store::kNewerSchemaText));
const std::string kReset = R"({"kind":"reset"})";

// The payload as compact text with a single id. It is compared as a string, so spacing and key
// order have to match what the JSON writer produces.
std::string touch(const std::string& id) { return R"({"kind":"touch","itemIds":[")" + id + R"("]})"; }

// The item fixture with the tag commands on the same router and recorder.
struct TagsFixture : ItemsFixture {
  // The base fixture comes first, since the registration below uses its router and its recorder.
  explicit TagsFixture(bool with_store = true) : ItemsFixture(with_store) {
    // The callback captures its own copy of the seq pointer and not the fixture, and writes to the
    // same recorder as the replies. That shared record is what makes their order visible.
    local_items::register_tag_commands(
        router, [seq = seq](shell::App&, std::string_view event,
                            const base::json::Value& payload) -> std::expected<void, std::string> {
          // An entry reads "event items_changed {...}", the form that the expected strings in the
          // tests are built in.
          seq->push("event " + std::string(event) + " " + base::json::write(payload));
          return {};
        });
  }
  // Every recorded entry, events and replies in order, and clears them.
  std::vector<std::string> entries() { return seq->take(); }
};

}  // namespace

TEST(TagCommands, AttachAndDetachTouchTheCopyEveryTimeBeforeTheReply) {
  TagsFixture f;
  const auto id = f.create_text("copy");
  const std::string event = "event items_changed " + touch(id);
  // Each command runs twice on purpose. The second attach and the second detach change nothing
  // about the tag, yet they succeed and announce a touch like the first.
  for (const char* command : {"items_attach_tag", "items_attach_tag", "items_detach_tag", "items_detach_tag"}) {
    auto r = f.call(command, {{"itemId", id}, {"tagName", "work"}});
    EXPECT_TRUE(r.ok) << command << " " << r.value.dump();
    EXPECT_EQ(r.value, Value(nullptr)) << command;
    EXPECT_EQ(f.entries(), (std::vector<std::string>{event, "ok null"})) << command;
  }
  // A refused attach announces nothing.
  auto r = f.call("items_attach_tag", {{"itemId", id}, {"tagName", ""}});
  EXPECT_EQ(r.value, items_error(400, "A tag needs a name"));
  // The loop emptied the recorder on each pass, so what is looked at here comes from the refused
  // attach alone.
  EXPECT_TRUE(f.events().empty());
}

TEST(TagCommands, RenameAndDeleteResetOnceWhateverCarriedTheTag) {
  TagsFixture f;
  const auto a = f.create_text("a");
  const auto b = f.create_text("b");
  // Two copies carry "t", so a rename that announced once per copy would show two events below.
  for (const auto& id : {a, b}) ASSERT_TRUE(f.call("items_attach_tag", {{"itemId", id}, {"tagName", "t"}}).ok);
  ASSERT_TRUE(f.call("items_create_tag", {{"tagName", "unused"}}).ok);
  f.entries();

  // The rows depend on their order: "t" becomes "u" before "u" is deleted, and "unused" becomes
  // "spare" before that is deleted. No copy carries the second pair, and the reset is still
  // expected.
  const std::string event = "event items_changed " + kReset;
  struct Case {
    const char* command;
    Value args;
  } cases[] = {
      {"items_rename_tag", {{"from", "t"}, {"to", "u"}}},
      {"items_delete_tag", {{"tagName", "u"}}},
      {"items_rename_tag", {{"from", "unused"}, {"to", "spare"}}},
      {"items_delete_tag", {{"tagName", "spare"}}},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command << " " << r.value.dump();
    EXPECT_EQ(f.entries(), (std::vector<std::string>{event, "ok null"})) << c.command << " " << c.args.dump();
  }
  // Both tags were deleted under their new names. A rename that left the old name behind would
  // show up here.
  EXPECT_EQ(f.call("items_list_tags").value, Value::array());
}

TEST(TagCommands, ReadsAndCreateAnnounceNothing) {
  TagsFixture f;
  const auto id = f.create_text("copy");
  ASSERT_TRUE(f.call("items_create_tag", {{"tagName", "alpha"}}).ok);
  ASSERT_TRUE(f.call("items_create_tag", {{"tagName", "Zeta"}}).ok);
  // Checked before the attaches, which do announce and would hide an event from the creates.
  EXPECT_TRUE(f.events().empty());
  ASSERT_TRUE(f.call("items_attach_tag", {{"itemId", id}, {"tagName", "b"}}).ok);
  // "b" and "B" are two tags, and neither was created first, so attaching a tag also creates it.
  ASSERT_TRUE(f.call("items_attach_tag", {{"itemId", id}, {"tagName", "B"}}).ok);
  f.entries();

  // Capitals sort before small letters, which puts "Zeta" ahead of "alpha". Tags without a copy
  // are listed too.
  EXPECT_EQ(f.call("items_list_tags").value, Value::array({"B", "Zeta", "alpha", "b"}));
  EXPECT_EQ(f.call("items_item_tags", {{"itemId", id}}).value, Value::array({"B", "b"}));
  EXPECT_EQ(f.call("items_item_tags", {{"itemId", "bad"}}).value, items_error(400, "Invalid copy ID"));
  EXPECT_TRUE(f.events().empty());
}

// Refusals by the store are items_error values with a status, and argument refusals are plain
// strings. Renaming "t" to itself is a conflict, and "T" is not found because names are matched by
// case. The row with nothing but a numeric `to` reports the missing `from`, which is read first.
TEST(TagCommands, RefusalsAreExact) {
  TagsFixture f;
  const auto id = f.create_text("copy");
  ASSERT_TRUE(f.call("items_create_tag", {{"tagName", "t"}}).ok);
  f.entries();
  struct Case {
    const char* command;
    Value args;
    Value reply;
  } cases[] = {
      {"items_rename_tag", {{"from", "t"}, {"to", "t"}}, items_error(409, "Tag already exists")},
      {"items_create_tag", {{"tagName", "t"}}, items_error(409, "Tag already exists")},
      {"items_delete_tag", {{"tagName", "T"}}, items_error(404, "Tag not found")},
      {"items_rename_tag", {{"from", "nope"}, {"to", "x"}}, items_error(404, "Tag not found")},
      {"items_detach_tag", {{"itemId", "not an id"}, {"tagName", "t"}}, items_error(400, "Invalid copy ID")},
      {"items_attach_tag",
       {{"tagName", "t"}},
       "invalid args `itemId` for command `items_attach_tag`: command items_attach_tag missing required key itemId"},
      {"items_attach_tag",
       {{"itemId", id}},
       "invalid args `tagName` for command `items_attach_tag`: command items_attach_tag missing required key tagName"},
      {"items_rename_tag",
       {{"to", 5}},
       "invalid args `from` for command `items_rename_tag`: command items_rename_tag missing required key from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    auto r = f.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.reply);
  }
  // A non-string argument names its key, in reading order.
  auto r = f.call("items_rename_tag", {{"from", "t"}, {"to", 5}});
  ASSERT_TRUE(r.value.is_string());
  // Compares the start alone, which fixes the key and the command but leaves the wording of the
  // type error open.
  EXPECT_TRUE(r.value.get<std::string>().starts_with("invalid args `to` for command `items_rename_tag`: "))
      << r.value.dump();
  EXPECT_TRUE(f.events().empty());
  // The refused attach and detach calls must not have left a tag on the copy.
  EXPECT_EQ(f.call("items_item_tags", {{"itemId", id}}).value, Value::array());
}

TEST(TagCommands, WithoutAStoreEveryCommandAnswersTheNewerVersionError) {
  TagsFixture f(false);
  // There is no store to create a copy in, so a fresh id is made directly.
  const std::string id = base::ids::new_id();
  struct Case {
    const char* command;
    Value args;
  } cases[] = {
      {"items_create_tag", {{"tagName", "t"}}},
      {"items_rename_tag", {{"from", "t"}, {"to", "u"}}},
      {"items_delete_tag", {{"tagName", "t"}}},
      {"items_attach_tag", {{"itemId", id}, {"tagName", "t"}}},
      {"items_detach_tag", {{"itemId", id}, {"tagName", "t"}}},
      {"items_item_tags", {{"itemId", id}}},
      {"items_list_tags", Value::object()},
      {"items_get_filter_options", {{"request", {{"dimension", "types"}}}}},
  };
  // The arguments are complete, so that no argument refusal can take the place of the error
  // expected here.
  for (const auto& c : cases) EXPECT_EQ(f.call(c.command, c.args).value, kNewer) << c.command;
  EXPECT_TRUE(f.events().empty());
}

TEST(FilterOptionsCommand, ReaderThenStore) {
  TagsFixture f;
  const auto id = f.create_text("copy");
  ASSERT_TRUE(f.call("items_attach_tag", {{"itemId", id}, {"tagName", "work"}}).ok);
  f.entries();

  // The request may also be an array, whose first element is taken as the dimension: ["types"]
  // asks for the same as a record with dimension "types".
  auto page = f.call("items_get_filter_options", {{"request", Value::array({"types"})}});
  ASSERT_TRUE(page.ok) << page.value.dump();
  EXPECT_EQ(page.value["totalOptions"], 6);
  EXPECT_EQ(page.value["options"].size(), 6u);
  // All six options fit on the first page, so there is no cursor.
  EXPECT_EQ(page.value["nextCursor"], Value(nullptr));

  // The count of 1 comes from the one copy tagged in the setup. The reply is compared as text,
  // which also fixes the order of its fields.
  auto tags = f.call("items_get_filter_options", {{"request", {{"dimension", "tags"}}}});
  EXPECT_EQ(base::json::write(tags.value),
            R"({"options":[{"id":"work","label":"work","count":1,"iconPng":null}],"selected":[],)"
            R"("nextCursor":null,"totalOptions":1})");

  // A missing dimension passes the reader and is refused with a 400, whereas a null one is refused
  // by the reader with a plain string.
  struct Case {
    Value request;
    Value reply;
  } cases[] = {
      {Value::object(), items_error(400, "Invalid filter dimension")},
      {{{"dimension", "types"}, {"limit", 0}}, items_error(400, "Invalid limit")},
      {{{"dimension", nullptr}},
       "invalid args `request` for command `items_get_filter_options`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = f.call("items_get_filter_options", {{"request", c.request}});
    EXPECT_FALSE(r.ok) << c.request.dump();
    EXPECT_EQ(r.value, c.reply) << c.request.dump();
  }
  // Refused outright when the request is no record at all.
  auto r = f.call("items_get_filter_options", {{"request", "tags"}});
  ASSERT_TRUE(r.value.is_string());
  EXPECT_NE(r.value.get<std::string>().find("expected struct FilterOptionsRequest"), std::string::npos);
  EXPECT_TRUE(f.events().empty());
}
