// The collection commands through the router, on a real store file.
#include <gtest/gtest.h>

#include "local_items_support.hpp"
#include "tandrill/store/sql.hpp"

using namespace tandrill;
using base::json::Value;
using items_testing::ItemsFixture;
using items_testing::items_error;

namespace {

// The reply of each collection command when the store could not be opened; it carries no status
// number, unlike the 400, 403 and 404 errors below.
const Value kNewer = items_error(std::nullopt, std::string(store::kNewerSchemaText));
// Compared as text with the event payload, so key order and spacing count.
constexpr const char* kReset = R"({"kind":"reset"})";
const std::string kId = "col1_________________";

// Plants rows no command can make, through a second connection to the file.
void plant(ItemsFixture& f, const std::string& sql) {
  // Must be the same path the fixture's store uses, or the rows would land in a file the commands
  // never read.
  auto conn = store::sql::Connection::open((f.tmp.path / "data" / "tandrill.db").string());
  ASSERT_TRUE(conn) << conn.error();
  auto r = conn->exec(sql);
  ASSERT_TRUE(r) << r.error();
}

// Lets a test set a role such as viewer, where a collection made by the create command comes back
// as owner. The values are pasted into the SQL, so id and role must not contain a single quote.
void plant_collection(ItemsFixture& f, const std::string& id, const std::string& role) {
  plant(f, "INSERT INTO collections (id, name, created_at, updated_at, rev, role) VALUES ('" + id + "', 'c', 1, 1, "
           "'0000000000001-000000-x', '" + role + "')");
}

// Holds just the two fields that create needs; color and icon may be left out.
Value create_request(const std::string& id, const std::string& name) {
  return {{"request", {{"id", id}, {"name", name}}}};
}

}  // namespace

// Follows one collection from creation to deletion, and after each change reads the events so that
// the next check starts from an empty queue.
TEST(CollectionCommands, RepliesAndOneResetEach) {
  ItemsFixture f;
  auto created = f.call("items_create_collection",
                        {{"request", {{"id", kId}, {"name", " Work "}, {"color", "teal"}, {"icon", "code"}}}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  // The name was sent as " Work ": the spaces around it are trimmed before it is stored.
  EXPECT_EQ(created.value["name"], "Work");
  EXPECT_EQ(created.value["color"], "teal");
  EXPECT_EQ(created.value["icon"], "code");
  EXPECT_EQ(created.value["role"], "owner");
  EXPECT_EQ(created.value["ownerId"], nullptr);
  // The event is queued before the reply.
  auto seq = f.seq->take();
  // One event and one reply. A second reset, or a reply that overtakes the event, would fail here
  // or on the next lines.
  ASSERT_EQ(seq.size(), 2u);
  EXPECT_EQ(seq[0], std::string("event items_changed ") + kReset);
  EXPECT_TRUE(seq[1].starts_with("ok {")) << seq[1];

  auto list = f.call("items_list_collections");
  ASSERT_TRUE(list.ok);
  // The list holds exactly the created value, so create and list must describe a collection in the
  // same way, and no built-in collection is listed.
  EXPECT_EQ(list.value, Value::array({created.value}));
  // Creation's event was already taken above, so an empty queue shows that listing sends nothing.
  EXPECT_TRUE(f.events().empty());

  auto updated = f.call("items_update_collection", {{"id", kId}, {"settings", {{"color", "lime"}}}});
  ASSERT_TRUE(updated.ok) << updated.value.dump();
  EXPECT_EQ(updated.value["color"], "lime");
  // Only the color was sent, so a setting that is left out must keep its value and the name must
  // not change.
  EXPECT_EQ(updated.value["name"], "Work");
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});

  auto renamed = f.call("items_rename_collection", {{"id", kId}, {"name", "Play"}});
  ASSERT_TRUE(renamed.ok) << renamed.value.dump();
  EXPECT_EQ(renamed.value["name"], "Play");
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});

  // Empty, and still one reset: its tab goes away.
  auto deleted = f.call("items_delete_collection", {{"id", kId}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  // Deletion answers with null and not with the removed collection.
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});
  EXPECT_EQ(f.call("items_list_collections").value, Value::array());
}

// Checks that a refused command gives its exact error and leaves the window without any event.
TEST(CollectionCommands, RefusedCallsSendNothing) {
  ItemsFixture f;
  // A read-only collection is needed for two cases: changing its settings answers 404, as if it
  // did not exist, while moving items into it answers 403.
  plant_collection(f, "viewer_______________", "viewer");
  // The first id is one character shorter than kId and the second name is blank, so both creations
  // are refused. That is why rename and delete then find no collection under kId.
  struct Case {
    const char* command;
    Value args;
    Value reply;
  } cases[] = {
      {"items_create_collection", create_request("col1________________", "a"), items_error(400, "Invalid collection")},
      {"items_create_collection", create_request(kId, "  "), items_error(400, "Invalid collection name")},
      {"items_update_collection", {{"id", "viewer_______________"}, {"settings", Value::object()}},
       items_error(404, "Collection not found")},
      {"items_rename_collection", {{"id", kId}, {"name", "x"}}, items_error(404, "Collection not found")},
      {"items_delete_collection", {{"id", kId}}, items_error(404, "Collection not found")},
      {"items_move_items", {{"request", {{"collectionId", "viewer_______________"}, {"itemIds", {"x"}}}}},
       items_error(403, "Collection is read-only")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    auto r = f.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.reply);
    // Checked inside the loop, so a stray event is reported under the command that sent it.
    EXPECT_TRUE(f.events().empty());
  }
}

// A move sends a touch event listing the item ids while there are few of them, and a plain reset
// once there are too many.
TEST(CollectionCommands, MovesAreTouchedByIdUpToTheLimit) {
  ItemsFixture f;
  ASSERT_TRUE(f.call("items_create_collection", create_request(kId, "a")).ok);
  // Drops the event and reply of the creation, so the checks below see only the moves.
  f.seq->take();

  // Without itemIds the request counts as an empty list: the call succeeds, moves nothing and
  // sends no event.
  auto none = f.call("items_move_items", {{"request", {{"collectionId", kId}}}});
  ASSERT_TRUE(none.ok) << none.value.dump();
  EXPECT_EQ(none.value, Value({{"moved", Value::array()}}));
  EXPECT_TRUE(f.events().empty());

  std::vector<std::string> ids = {f.create_text("a"), f.create_text("b"), f.create_text("c")};
  // Deliberately not the order of creation (third, first, second), so the reply and the event must
  // follow the request and not the store.
  std::vector<std::string> asked = {ids[2], ids[0], ids[1]};
  auto three = f.call("items_move_items", {{"request", {{"collectionId", kId}, {"itemIds", asked}}}});
  ASSERT_TRUE(three.ok) << three.value.dump();
  Value moved = Value::array();
  // Each entry names default, where the item was before, and not the target kId.
  for (const auto& id : asked) moved.push_back({{"itemId", id}, {"collectionId", "default"}});
  EXPECT_EQ(three.value, Value({{"moved", moved}}));
  // Written with the program's own JSON writer, since the event is compared as text.
  EXPECT_EQ(f.events(), std::vector<std::string>{base::json::write(Value{{"kind", "touch"}, {"itemIds", asked}})});

  std::vector<std::string> many;
  // The texts run from "copy 0" to "copy 200", so no two items have the same content.
  for (int i = 0; i < 201; ++i) many.push_back(f.create_text("copy " + std::to_string(i)));
  auto big = f.call("items_move_items", {{"request", {{"collectionId", kId}, {"itemIds", many}}}});
  ASSERT_TRUE(big.ok) << big.value.dump();
  // Going over the limit changes only the event: all 201 items are still moved and named in the
  // reply.
  EXPECT_EQ(big.value["moved"].size(), 201u);
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});
}

// Runs the same bad calls with and without a store and expects the same texts, which holds only if
// the arguments are parsed before the store is looked at.
TEST(CollectionCommands, ArgumentsAreReadFirstEvenWithoutAStore) {
  for (bool with_store : {true, false}) {
    SCOPED_TRACE(with_store);
    ItemsFixture f(with_store);
    struct Case {
      const char* command;
      Value args;
      // The cases tell apart a missing top-level key ("missing required key"), a missing field
      // inside request ("missing field"), a wrong type and an unknown variant. Variants are
      // case-sensitive: "Blue" is refused although blue is in the list.
      const char* message;
    } cases[] = {
        {"items_create_collection", Value::object(),
         "invalid args `request` for command `items_create_collection`: command items_create_collection missing "
         "required key request"},
        {"items_create_collection", {{"request", {{"id", kId}}}},
         "invalid args `request` for command `items_create_collection`: missing field `name`"},
        {"items_create_collection", {{"request", {{"id", kId}, {"name", "a"}, {"icon", "rocket"}}}},
         "invalid args `request` for command `items_create_collection`: unknown variant `rocket`, expected one of `folder`, `briefcase`, `code`, `book-open`, `star`, `heart`"},
        {"items_create_collection", {{"request", {{"id", kId}, {"name", "a"}, {"members", "x"}}}},
         "invalid args `request` for command `items_create_collection`: invalid type: string \"x\", expected a sequence"},
        {"items_update_collection", {{"settings", Value::object()}},
         "invalid args `id` for command `items_update_collection`: command items_update_collection missing required key id"},
        {"items_update_collection", {{"id", 5}, {"settings", Value::object()}},
         "invalid args `id` for command `items_update_collection`: invalid type: integer `5`, expected a string"},
        {"items_update_collection", {{"id", kId}},
         "invalid args `settings` for command `items_update_collection`: command items_update_collection missing required key settings"},
        {"items_update_collection", {{"id", kId}, {"settings", "x"}},
         "invalid args `settings` for command `items_update_collection`: invalid type: string \"x\", expected struct CollectionSettings"},
        {"items_update_collection", {{"id", kId}, {"settings", {{"color", "Blue"}}}},
         "invalid args `settings` for command `items_update_collection`: unknown variant `Blue`, expected one of `blue`, `amber`, `violet`, `green`, `red`, `pink`, `slate`, `orange`, `teal`, `lime`"},
        {"items_rename_collection", {{"id", kId}},
         "invalid args `name` for command `items_rename_collection`: command items_rename_collection missing required key name"},
        {"items_delete_collection", Value::object(),
         "invalid args `id` for command `items_delete_collection`: command items_delete_collection missing required key id"},
        {"items_move_items", {{"request", 7}},
         "invalid args `request` for command `items_move_items`: invalid type: integer `7`, expected struct MoveItemsArgs"},
        {"items_move_items", Value::object(),
         "invalid args `request` for command `items_move_items`: command items_move_items missing required key request"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
      auto r = f.call(c.command, c.args);
      EXPECT_FALSE(r.ok);
      // These replies are plain strings, unlike the error values made by items_error.
      EXPECT_EQ(r.value, c.message);
    }
    // One check after the loop is enough, as an event from any of the calls would still be queued.
    EXPECT_TRUE(f.events().empty());
  }
}

TEST(CollectionCommands, WithoutAStoreAllSixAnswerTheNewerVersionError) {
  ItemsFixture f(false);
  // The arguments must be well formed, because a parse error would be answered first. The ids need
  // not exist: rename and delete would give 404 with a store, but here the lookup is never
  // reached.
  struct Case {
    const char* command;
    Value args;
  } cases[] = {
      {"items_create_collection", create_request(kId, "a")},
      {"items_update_collection", {{"id", kId}, {"settings", Value::object()}}},
      {"items_rename_collection", {{"id", kId}, {"name", "a"}}},
      {"items_delete_collection", {{"id", kId}}},
      {"items_list_collections", Value::object()},
      {"items_move_items", {{"request", {{"collectionId", "default"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Even listing, and a move without items, must answer with the error and not with an empty
    // result.
    EXPECT_EQ(f.call(c.command, c.args).value, kNewer);
  }
  EXPECT_TRUE(f.events().empty());
}
