/*
 * Pins the exact JSON written for collections, snapshots and move results, and the exact errors
 * given when such data is read. Writer output is compared as text, so key order and the choice
 * between null and no key both count. Reading is tried by three routes: from parsed values, from
 * stored text, where errors add a line and column, and from command arguments, where errors name
 * the argument and the command. In the tables an empty error means that the input must read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrill/store/model_collection.hpp"

namespace tandrill::model {
namespace {

using json::Value;

// A literal that does not parse fails the test but yields an empty Value, so the caller never
// dereferences a failed result.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Holds just the five required fields and leaves the rest at their defaults. It serves both as
// input for the writer and as the expected result of the reader, so the two are held to the same
// defaults.
CollectionSnapshot bare_snapshot() {
  CollectionSnapshot s;
  s.id = "c";
  s.rev = "r";
  s.name = "n";
  s.created_at = 1;
  s.updated_at = 2;
  return s;
}

// The two records treat unset fields differently. A Collection writes an unset color as violet and
// leaves out canManage and audience, while a snapshot writes null for all three. An unset icon is
// left out of both.
TEST(CollectionWriters, NoneIsLeftOutOrNullByRecord) {
  Collection c;
  c.id = "c";
  c.name = "Work";
  c.created_at = 1;
  c.updated_at = 2;
  EXPECT_EQ(collection_to_json(c),
            R"({"id":"c","name":"Work","color":"violet","ownerId":null,"ownerEmail":null,)"
            R"("visibility":"private","role":"owner","members":[],"createdAt":1,"updatedAt":2})");
  EXPECT_EQ(collection_snapshot_to_json(bare_snapshot()),
            R"({"id":"c","rev":"r","deletedAt":null,"name":"n","color":null,"ownerId":null,)"
            R"("ownerEmail":null,"visibility":"private","role":"owner","canManage":null,)"
            R"("audience":null,"members":[],"createdAt":1,"updatedAt":2})");

  c.icon = CollectionIcon::BookOpen;
  // False is a set value, so the key has to appear; only an unset flag is left out.
  c.can_manage = false;
  // The quotes inside the group name show that strings in nested lists are escaped.
  c.audience = CollectionAudience{"group", "viewer", std::nullopt, {"g1"}, {"G \"one\""}};
  c.members = {{"a@x", "editor"}, {"b@x", "viewer"}};
  c.color = CollectionColor::Teal;
  const std::string audience = R"({"kind":"group","role":"viewer","groupIds":["g1"],)"
                               R"("groupNames":["G \"one\""]})";
  EXPECT_EQ(collection_to_json(c),
            R"({"id":"c","name":"Work","color":"teal","icon":"book-open","ownerId":null,)"
            R"("ownerEmail":null,"visibility":"private","role":"owner","canManage":false,)"
            R"("audience":)" + audience +
                R"(,"members":[{"email":"a@x","role":"editor"},{"email":"b@x","role":"viewer"}],)"
                R"("createdAt":1,"updatedAt":2})");
  // The stored audience text is the text inside the record: no enterpriseId
  // key when there is none.
  EXPECT_EQ(collection_audience_to_json(*c.audience), audience);
  // Once set, the key takes its place between role and groupIds.
  c.audience->enterprise_id = "e";
  EXPECT_EQ(collection_audience_to_json(*c.audience),
            R"({"kind":"group","role":"viewer","enterpriseId":"e","groupIds":["g1"],)"
            R"("groupNames":["G \"one\""]})");
  EXPECT_EQ(collection_members_to_json(c.members),
            R"([{"email":"a@x","role":"editor"},{"email":"b@x","role":"viewer"}])");
  EXPECT_EQ(collection_members_to_json({}), "[]");
  const std::vector<Collection> list = {c, c};
  // A list is the single records joined by commas, with no spaces and no wrapper object.
  EXPECT_EQ(collections_to_json(list), "[" + collection_to_json(c) + "," + collection_to_json(c) + "]");
  EXPECT_EQ(collections_to_json({}), "[]");
}

TEST(CollectionWriters, MoveResult) {
  // An empty result still has its key, with an empty array under it.
  EXPECT_EQ(move_items_result_to_json({}), R"({"moved":[]})");
  EXPECT_EQ(move_items_result_to_json({{{"i1", "default"}, {"i2", "c"}}}),
            R"({"moved":[{"itemId":"i1","collectionId":"default"},{"itemId":"i2","collectionId":"c"}]})");
}

TEST(CollectionSnapshotReader, MinimalAndDefaults) {
  // The unknown key is skipped whatever its value holds.
  auto s = read_collection_snapshot(
      parse(R"({"id":"c","rev":"r","name":"n","createdAt":1,"updatedAt":2,"unknown":[1]})"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(*s, bare_snapshot());
  EXPECT_EQ(s->visibility, "private");
  EXPECT_EQ(s->role, "owner");
  EXPECT_EQ(owner_role(), "owner");
  EXPECT_EQ(private_visibility(), "private");
  EXPECT_TRUE(s->members.empty());
  EXPECT_FALSE(s->deleted_at || s->color || s->icon || s->owner_id || s->can_manage || s->audience);
}

TEST(CollectionSnapshotReader, Table) {
  // Ends in a comma, so each row only adds the fields it is about.
  const std::string head = R"({"id":"c","rev":"r","name":"n","createdAt":1,"updatedAt":2,)";
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // Fields with a default may be absent but not null, while optional ones take null. A color may
  // also be a map with one key, and a record may be an array in field order. A short array fails
  // at the first required position it lacks: ["c","r"] reports 3, because position 2, deletedAt,
  // is filled by default and position 3, name, is not. With 14 elements the missing one is
  // updatedAt, at position 14. The integer 9223372036854775808 is one above the range and is
  // refused, not wrapped.
  const Case cases[] = {
      {head + R"("visibility":null})", "invalid type: null, expected a string"},
      {head + R"("role":null})", "invalid type: null, expected a string"},
      {head + R"("members":null})", "invalid type: null, expected a sequence"},
      {head + R"("color":null,"icon":null,"canManage":null,"audience":null,"deletedAt":null})", ""},
      {head + R"("color":"Blue"})",
       "unknown variant `Blue`, expected one of `blue`, `amber`, `violet`, `green`, `red`, "
       "`pink`, `slate`, `orange`, `teal`, `lime`"},
      {head + R"("color":{"teal":null}})", ""},
      {head + R"("color":{"teal":null,"red":null}})",
       "invalid value: map, expected map with a single key"},
      {head + R"("color":3})", "invalid type: integer `3`, expected string or map"},
      {head + R"("icon":"Star"})",
       "unknown variant `Star`, expected one of `folder`, `briefcase`, `code`, `book-open`, "
       "`star`, `heart`"},
      {head + R"("canManage":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {head + R"("deletedAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {head + R"("members":[["a@x","editor"]]})", ""},
      {head + R"("members":[["a@x","editor","x"]]})",
       "invalid length 3, expected fewer elements in array"},
      {head + R"("members":[{"email":"a@x"}]})", "missing field `role`"},
      {head + R"("audience":{"kind":"k"}})", "missing field `role`"},
      {head + R"("audience":{"kind":"k","role":"r","groupIds":null}})",
       "invalid type: null, expected a sequence"},
      {head + R"("audience":["k","r"]})", ""},
      {head + R"("audience":["k"]})",
       "invalid length 1, expected struct CollectionAudience with 5 elements"},
      {R"({"id":"c","rev":"r","name":"n","createdAt":1})", "missing field `updatedAt`"},
      {R"({"id":"c","rev":"r","name":"n","createdAt":9223372036854775808,"updatedAt":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["c","r",null,"n",null,null,null,null,"private","owner",null,null,[],1])",
       "invalid length 14, expected struct CollectionSnapshot with 15 elements"},
      {R"(["c","r",null,"n",null,null,null,null,"private","owner",null,null,[],1,2])", ""},
      {R"(["c","r",null,"n",null,null,null,null,"private","owner",null,null,[],1,2,3])",
       "invalid length 16, expected fewer elements in array"},
      {R"(["c","r"])", "invalid length 3, expected struct CollectionSnapshot with 15 elements"},
      {R"("c")", "invalid type: string \"c\", expected struct CollectionSnapshot"},
  };
  for (const Case& c : cases) {
    auto r = read_collection_snapshot(parse(c.json));
    if (c.error.empty()) {
      // gtest evaluates the streamed text only on failure, so error() is not touched when the read
      // succeeded.
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    } else {
      // ASSERT, because the next line reads the error, which exists only after a failed read.
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
  // The table only shows that the map form is accepted; this shows that it gives the same value as
  // the plain word.
  auto teal = read_collection_snapshot(parse(head + R"("color":{"teal":null}})"));
  ASSERT_TRUE(teal);
  EXPECT_EQ(teal->color, CollectionColor::Teal);
}

// The position of a word in kWords must equal the number of its enumerator, so a new color has to
// go to the same place in both.
TEST(CollectionColorWords, ParseIsExact) {
  for (std::size_t i = 0; i < CollectionColor::kWords.size(); ++i) {
    auto c = CollectionColor::parse(CollectionColor::kWords[i]);
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<std::size_t>(*c), i);
    EXPECT_EQ(c->word(), CollectionColor::kWords[i]);
  }
  for (std::string_view w : {"Blue", " blue", "blue ", "", "BLUE"}) {
    EXPECT_FALSE(CollectionColor::parse(w)) << w;
  }
  EXPECT_EQ(CollectionIcon::parse("book-open"), CollectionIcon::BookOpen);
  EXPECT_FALSE(CollectionIcon::parse("book_open"));
}

TEST(StoredCollectionTexts, MembersAndAudience) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // The column points at the character where reading stopped. In the duplicate row, column 38 is
  // the closing quote of the second "role" key. A member with three elements is reported here as
  // trailing characters at column 18, where the extra one starts, and not as a wrong length as in
  // the snapshot table. Empty text stops before any character, hence column 0.
  const Case members[] = {
      {"[]", ""},
      {" [ ] \n", ""},
      {R"([{"email":"a@x","role":"editor"},["b@x","viewer"]])", ""},
      {R"([{"email":"a@x","role":"editor","role":"viewer"}])",
       "duplicate field `role` at line 1 column 38"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"[] []", "trailing characters at line 1 column 4"},
      {R"([["a@x","editor","x"]])", "trailing characters at line 1 column 18"},
      {R"([["a@x"]])", "invalid length 1, expected struct CollectionMember with 2 elements at line 1 column 8"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : members) {
    auto r = collection_members_from_json(c.text);
    // The field is a C string, so emptiness is tested on its first character.
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
  auto two = collection_members_from_json(R"([{"email":"a@x","role":"editor"},["b@x","viewer"]])");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<CollectionMember>{{"a@x", "editor"}, {"b@x", "viewer"}}));

  // A null enterpriseId reads as unset, and the two group lists may be left out.
  auto audience = collection_audience_from_json(R"({"kind":"k","role":"r","enterpriseId":null})");
  ASSERT_TRUE(audience);
  EXPECT_EQ(*audience, (CollectionAudience{"k", "r", std::nullopt, {}, {}}));
  // The repeated key is an error, so neither value wins silently; column 18 is the closing quote
  // of the second "kind".
  EXPECT_EQ(collection_audience_from_json(R"({"kind":"k","kind":"j","role":"r"})").error().to_string(),
            "duplicate field `kind` at line 1 column 18");
}

TEST(CollectionArguments, SettingsMoveAndSnapshotLists) {
  // The reader takes the value under "settings" from the arguments and uses the command name in
  // its errors.
  json::Invocation update{"items_update_collection",
                          parse(R"({"id":"c","settings":{"icon":null,"color":null,"name":"N"}})")};
  auto settings = collection_settings_arg(update);
  ASSERT_TRUE(settings) << settings.error();
  // Null and absent read alike, so a caller cannot tell from the result that icon and color were
  // sent as null.
  EXPECT_EQ(*settings, (CollectionSettings{"N", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt}));
  update.args["settings"] = parse(R"({"members":[{"email":"a","role":"viewer"}],"color":"red"})");
  settings = collection_settings_arg(update);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->color, CollectionColor::Red);
  ASSERT_TRUE(settings->members);
  EXPECT_EQ(settings->members->size(), 1u);
  // As an array the settings go by position with name first, and the others may be missing.
  update.args["settings"] = parse(R"(["N"])");
  EXPECT_EQ(collection_settings_arg(update)->name, "N");
  update.args["settings"] = parse(R"({"icon":"Star"})");
  // The first 80 characters end just after the opening backtick of the variant; the list that
  // follows is pinned in the snapshot table.
  EXPECT_EQ(collection_settings_arg(update).error().substr(0, 80),
            "invalid args `settings` for command `items_update_collection`: unknown variant `");

  json::Invocation move{"items_move_items", parse(R"({"request":{}})")};
  auto args = move_items_args_arg(move);
  ASSERT_TRUE(args) << args.error();
  // No field of a move request is required. A missing collectionId becomes the empty string, which
  // the reader does not refuse.
  EXPECT_EQ(*args, MoveItemsArgs{});
  EXPECT_EQ(args->collection_id, "");
  move.args["request"] = parse(R"({"collectionId":"c","itemIds":["a"],"filter":null})");
  args = move_items_args_arg(move);
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->filter);
  move.args["request"] = parse(R"({"filter":{"tags":["t"]}})");
  args = move_items_args_arg(move);
  ASSERT_TRUE(args);
  ASSERT_TRUE(args->filter);
  EXPECT_EQ(args->filter->tags, std::vector<std::string>{"t"});
  // Unlike filter, collectionId has a default but is not optional, so null is an error.
  move.args["request"] = parse(R"({"collectionId":null})");
  EXPECT_EQ(move_items_args_arg(move).error(),
            "invalid args `request` for command `items_move_items`: invalid type: null, expected "
            "a string");
  // The request has four fields, so the fifth element is one too many.
  move.args["request"] = parse(R"(["c",[],[],null,1])");
  EXPECT_EQ(move_items_args_arg(move).error(),
            "invalid args `request` for command `items_move_items`: invalid length 5, expected "
            "fewer elements in array");

  // The writer's output goes into the reader, so the nulls that a snapshot writes must be readable
  // too.
  const Value snapshot = parse(collection_snapshot_to_json(bare_snapshot()));
  json::Invocation apply{"items_sync_apply_remote", Value::object()};
  apply.args["collections"] = Value::array({snapshot, snapshot});
  auto list = collection_snapshots_arg(apply);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // One bad element fails the whole list. The message names the first missing field but not which
  // element lacks it.
  apply.args["collections"] = Value::array({snapshot, Value{{"id", "x"}}});
  EXPECT_EQ(collection_snapshots_arg(apply).error(),
            "invalid args `collections` for command `items_sync_apply_remote`: missing field `rev`");
  apply.args["collections"] = Value::object();
  EXPECT_EQ(collection_snapshots_arg(apply).error(),
            "invalid args `collections` for command `items_sync_apply_remote`: invalid type: map, "
            "expected a sequence");
}

}  // namespace
}  // namespace tandrill::model
