// The sync commands through the router, on a real store file: argument
// refusals, replies, the events of a remote apply and a reset, and the frame
// of a store that is absent or has failed.
#include <gtest/gtest.h>

#include "local_items_support.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/sql.hpp"

using namespace tandrill;
using base::json::Value;
using items_testing::ItemsFixture;
using items_testing::items_error;

namespace {

// Runs the sync commands through a command router and checks the reply of each as a JSON value,
// along with the change events recorded beside it. The builders below make remote snapshots, a
// page carries them into an apply, and query() then looks at the database file directly. Replies
// and events share one recorder in the order they happen, and both take() and events() empty it,
// so a check sees what came after the previous one. Rows of a table run in order against one
// store, so a later row may rest on an earlier one.
const Value kNewer = items_error(std::nullopt, std::string(store::kNewerSchemaText));
// The answer to calls made after a job has thrown. The call whose job threw gets another text,
// which carries the exception's message.
const Value kUnavailable = items_error(std::nullopt, "The item store is unavailable");
constexpr const char* kReset = R"({"kind":"reset"})";
// With the same first part in each rev, two revs built here differ in ms and counter alone.
constexpr std::string_view kOther = "devOTHERxxxxxxxxxxxxx";

// Tests that send an id again raise ms each time: copies 0 to 49 arrive at ms 1 and their
// tombstones at ms 2.
std::string rev(std::int64_t ms, std::int64_t counter = 0) { return store::Rev{std::string(kOther), ms, counter}.text(); }

// Pads to 21 characters, so id(1) is "sync1" and sixteen underscores. The store refuses ids such
// as "short" or "bad" with "Invalid copy ID", so a bare "sync1" would not do.
std::string id(int n) {
  std::string s = "sync" + std::to_string(n);
  s.resize(21, '_');
  return s;
}

// The text repeats the id, which lets a test that reads a copy back tell which snapshot it came
// from.
Value live(const std::string& item, const std::string& r) {
  return {{"id", item}, {"rev", r}, {"source", "clipboard"}, {"text", "pulled " + item},
          {"contentType", "text"}, {"createdAt", 1}, {"updatedAt", 2}};
}
// A deletion carries deletedAt and neither text nor contentType. The apply announces such an entry
// under "delete" instead of "upsert".
Value tomb(const std::string& item, const std::string& r) {
  return {{"id", item}, {"rev", r}, {"source", "clipboard"}, {"deletedAt", 5}, {"createdAt", 1}, {"updatedAt", 5}};
}
// The defaults are empty arrays and not null, because the command's reader refuses null for each
// of these lists.
Value page(Value snapshots, Value collections = Value::array(), Value removed = Value::array()) {
  return {{"snapshots", std::move(snapshots)}, {"collections", std::move(collections)},
          {"removedCollections", std::move(removed)}};
}

// Gives no value when the file does not open, the statement does not prepare, the step fails or no
// row comes back. Comparing the result with "0" therefore fails in those cases instead of passing
// by accident.
std::optional<std::string> query(ItemsFixture& f, const std::string& sql) {
  auto conn = store::sql::Connection::open((f.tmp.path / "data" / "tandrill.db").string());
  if (!conn) return std::nullopt;
  auto stmt = store::sql::Statement::prepare(*conn, sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  // The first test catches a failed step and the second a step that found no row.
  if (!row || !*row) return std::nullopt;
  return stmt->column_optional_text(0);
}

// Every argument of every command, in a form its reader accepts.
const std::pair<const char*, const char*> kValidCalls[] = {
    {"items_sync_set_state", R"({"key":"pullCursor","value":"c"})"},
    {"items_sync_get_state", R"({"key":"pullCursor"})"},
    {"items_sync_apply_remote", R"({"snapshots":[],"collections":[],"removedCollections":[]})"},
    {"items_sync_changes_since", R"({"limit":10})"},
    {"items_sync_reset_all", R"({"preserveRecovery":true})"},
    {"items_sync_discard_rejected", R"({"itemIds":["a"],"expectedUserId":"u"})"},
    {"items_sync_list_rejected", R"({})"},
    {"items_sync_record_rejected", R"({"entries":[]})"},
    {"items_sync_set_asset_keys", R"({"itemId":"a","keys":{}})"},
};

}  // namespace

// Argument refusals come back as a plain JSON string, while refusals by the store are items_error
// values. The row with `after` 5 and `limit` 0 has two faults, and the type error of `after` is
// the one reported, since the range of `limit` is not looked at until the arguments have been
// read.
TEST(SyncCommands, ArgumentRefusalsComeFirstAndTouchNothing) {
  ItemsFixture f;
  // A valid snapshot. One row pairs it with a second entry that has no `rev`, and the row count at
  // the end shows that the valid first entry was not stored either.
  const std::string snap = live(id(1), rev(1)).dump();
  struct Case {
    const char* command;
    // Kept as text so that the spelling of a number reaches the parser: 1e2 is read as the float
    // 100.0 and refused for an i64, although its value is whole.
    std::string args;
    std::string reply;
  } cases[] = {
      {"items_sync_changes_since", R"({"limit":2.5})",
       "invalid args `limit` for command `items_sync_changes_since`: invalid type: floating point `2.5`, expected i64"},
      {"items_sync_changes_since", R"({"limit":1e2})",
       "invalid args `limit` for command `items_sync_changes_since`: invalid type: floating point `100.0`, expected i64"},
      {"items_sync_changes_since", R"({"limit":"10"})",
       "invalid args `limit` for command `items_sync_changes_since`: invalid type: string \"10\", expected i64"},
      {"items_sync_changes_since", R"({"after":5,"limit":0})",
       "invalid args `after` for command `items_sync_changes_since`: invalid type: integer `5`, expected a string"},
      {"items_sync_changes_since", R"({})",
       "invalid args `limit` for command `items_sync_changes_since`: command items_sync_changes_since missing "
       "required key limit"},
      {"items_sync_apply_remote", R"({"snapshots":[],"collections":[],"removedCollections":null})",
       "invalid args `removedCollections` for command `items_sync_apply_remote`: invalid type: null, expected a "
       "sequence"},
      {"items_sync_apply_remote", R"({"snapshots":null,"collections":[],"removedCollections":[]})",
       "invalid args `snapshots` for command `items_sync_apply_remote`: invalid type: null, expected a sequence"},
      {"items_sync_apply_remote",
       R"({"snapshots":[{"id":"a","rev":"r","source":"s","createdAt":1,"updatedAt":1,"tags":null}],"collections":[],"removedCollections":[]})",
       "invalid args `snapshots` for command `items_sync_apply_remote`: invalid type: null, expected a sequence"},
      {"items_sync_apply_remote", R"({"snapshots":[)" + snap + R"(,{"id":"b","source":"s","createdAt":1,"updatedAt":1}],"collections":[],"removedCollections":[]})",
       "invalid args `snapshots` for command `items_sync_apply_remote`: missing field `rev`"},
      {"items_sync_set_asset_keys", R"({"itemId":"a","keys":{"a":1}})",
       "invalid args `keys` for command `items_sync_set_asset_keys`: invalid type: integer `1`, expected a string"},
      {"items_sync_reset_all", R"({"preserveRecovery":"true"})",
       "invalid args `preserveRecovery` for command `items_sync_reset_all`: invalid type: string \"true\", expected "
       "a boolean"},
      {"items_sync_reset_all", R"({})",
       "invalid args `preserveRecovery` for command `items_sync_reset_all`: command items_sync_reset_all missing "
       "required key preserveRecovery"},
      {"items_sync_record_rejected", R"({"entries":[{"item":)" + snap + R"(,"reason":"invalid"}]})",
       "invalid args `entries` for command `items_sync_record_rejected`: missing field `recordedAt`"},
      {"items_sync_record_rejected", R"({"entries":[{"item":)" + snap + R"(,"reason":"lost","recordedAt":1}]})",
       "invalid args `entries` for command `items_sync_record_rejected`: unknown variant `lost`, expected one of "
       "`forbidden`, `too_large`, `invalid`, `unsynced`, `stale_key`"},
      {"items_sync_set_state", R"({"value":"v"})",
       "invalid args `key` for command `items_sync_set_state`: command items_sync_set_state missing required key key"},
      {"items_sync_get_state", R"({"key":null})",
       "invalid args `key` for command `items_sync_get_state`: invalid type: null, expected a string"},
      {"items_sync_discard_rejected", R"({"itemIds":"a"})",
       "invalid args `itemIds` for command `items_sync_discard_rejected`: invalid type: string \"a\", expected a "
       "sequence"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = f.call(c.command, Value::parse(c.args));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Value(c.reply));
  }
  // Nothing empties the recorder inside the loop, so this one check covers all the rows.
  EXPECT_TRUE(f.events().empty());
  EXPECT_EQ(query(f, "SELECT COUNT(*) FROM items"), "0");
}

// The order of the rows matters for the state keys. pullCursor starts as null, is set to "" and
// reads back as "", then is set to null and reads back as null. An empty string is thus a stored
// value, and null clears the key, as does leaving `value` out, which the e2eeEpoch rows show.
TEST(SyncCommands, StateAndFeedReplies) {
  ItemsFixture f;
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // A nullptr here stands for the JSON null reply, which differs from the empty string that one
    // row expects.
    Value reply;
  } cases[] = {
      {"items_sync_get_state", R"({"key":"pullCursor"})", true, nullptr},
      {"items_sync_set_state", R"({"key":"pullCursor","value":""})", true, nullptr},
      {"items_sync_get_state", R"({"key":"pullCursor","extra":1})", true, ""},
      {"items_sync_set_state", R"({"key":"pullCursor","value":null})", true, nullptr},
      {"items_sync_get_state", R"({"key":"pullCursor"})", true, nullptr},
      {"items_sync_set_state", R"({"key":"e2eeEpoch","value":"7"})", true, nullptr},
      {"items_sync_set_state", R"({"key":"e2eeEpoch"})", true, nullptr},
      {"items_sync_get_state", R"({"key":"e2eeEpoch"})", true, nullptr},
      {"items_sync_get_state", R"({"key":"PullCursor"})", false, items_error(400, "Unknown sync state key PullCursor")},
      {"items_sync_set_state", R"({"key":"","value":"x"})", false, items_error(400, "Unknown sync state key ")},
      {"items_sync_changes_since", R"({"limit":0,"after":"bad"})", false, items_error(400, "Invalid limit")},
      {"items_sync_changes_since", R"({"limit":-5})", false, items_error(400, "Invalid limit")},
      {"items_sync_changes_since", R"({"limit":1,"after":""})", false, items_error(400, "Invalid rev")},
      {"items_sync_changes_since", R"({"limit":9223372036854775807,"after":null})", true,
       Value::parse(R"({"items":[],"collections":[],"next":null})")},
      {"items_sync_apply_remote", R"({"snapshots":[],"collections":[],"removedCollections":[],"more":true})", true,
       nullptr},
      {"items_sync_apply_remote",
       R"({"snapshots":[{"id":"short","rev":"0000000000001-000000-x","source":"s","createdAt":1,"updatedAt":1}],"collections":[],"removedCollections":[]})",
       false, items_error(400, "Invalid copy ID")},
      {"items_sync_apply_remote",
       R"({"snapshots":[],"collections":[{"id":"coll_________________","rev":"0000000000001-000000-x","name":"  ","createdAt":1,"updatedAt":1}],"removedCollections":[]})",
       false, items_error(400, "Invalid collection name")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = f.call(c.command, Value::parse(c.args));
    EXPECT_EQ(r.ok, c.ok);
    // The row with limit 0 and `after` "bad" expects "Invalid limit", so the limit is checked
    // before the rev. An `after` of "" is refused as a rev, while null means no starting point.
    // The largest 64-bit limit is accepted.
    EXPECT_EQ(r.value, c.reply);
  }
  // This includes the apply of an empty page, which succeeds and still announces nothing.
  EXPECT_TRUE(f.events().empty());

  // The feed lists a local copy and not a pulled one.
  const std::string local = f.create_text("local");
  // The apply has to succeed here, or the absence of the pulled copy from the feed would prove
  // nothing.
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(Value::array({live(id(1), rev(5))}))).ok);
  // Drops what the apply recorded, so that the last check of this test speaks for the feed call
  // alone.
  f.seq->take();
  auto feed = f.call("items_sync_changes_since", {{"limit", 10}});
  ASSERT_TRUE(feed.ok) << feed.value.dump();
  // An ASSERT, because the lines after it index the first entry.
  ASSERT_EQ(feed.value["items"].size(), 1u);
  EXPECT_EQ(feed.value["items"][0]["id"], local);
  EXPECT_EQ(feed.value["items"][0]["text"], "local");
  // With a copy listed, `next` is a string to continue from; the empty feed in the table above had
  // null.
  EXPECT_TRUE(feed.value["next"].is_string());
  EXPECT_TRUE(f.events().empty());
}

// The steps build on each other: later pages delete or revive copies that earlier ones stored,
// each time with a higher ms. The recorder is emptied after each step, so an expected list holds
// the events of that step alone.
TEST(SyncCommands, RemoteApplyAnnouncesBeforeItReplies) {
  ItemsFixture f;
  // The second argument is a count and not an end: ids(300, 201) runs from 300 to 500.
  auto ids = [](int from, int n) {
    std::vector<std::string> out;
    for (int i = from; i < from + n; ++i) out.push_back(id(i));
    return out;
  };
  // Builds the expected payload as text, so the order of the ids is compared as well as their
  // presence.
  auto record = [](const char* kind, const std::vector<std::string>& list) {
    return base::json::write(Value{{"kind", kind}, {"itemIds", list}});
  };
  // All entries of one call share a single rev, made from ms.
  auto snapshots = [](const std::vector<std::string>& list, std::int64_t ms, bool tombstones) {
    Value out = Value::array();
    for (const auto& i : list) out.push_back(tombstones ? tomb(i, rev(ms)) : live(i, rev(ms)));
    return out;
  };

  ASSERT_TRUE(f.call("items_sync_apply_remote", page(snapshots(ids(0, 50), 1, false))).ok);
  // Fifty snapshots in one page give one event that lists the ids in page order, not fifty events.
  EXPECT_EQ(f.events(), std::vector<std::string>{record("upsert", ids(0, 50))});

  // 150 new copies and 50 deletions: upsert, delete, then the reply.
  Value mixed = snapshots(ids(100, 150), 2, false);
  // Copies 0 to 49 were stored at ms 1, so tombstones at ms 2 are newer and count as deletions.
  for (auto& t : snapshots(ids(0, 50), 2, true)) mixed.push_back(t);
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(mixed)).ok);
  // Uses take() and not events(), because it keeps the reply among the entries and so can show
  // that both events came before it.
  EXPECT_EQ(f.seq->take(), (std::vector<std::string>{"event items_changed " + record("upsert", ids(100, 150)),
                                                     "event items_changed " + record("delete", ids(0, 50)),
                                                     "ok null"}));

  // A repeated id is carried twice.
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(Value::array({live(id(1), rev(10)), live(id(1), rev(11))}))).ok);
  // id(1) was deleted at ms 2 above. The snapshots at ms 10 and 11 are both newer and both count
  // as upserts.
  EXPECT_EQ(f.events(), std::vector<std::string>{record("upsert", {id(1), id(1)})});

  // Over 200 ids: a reset stands in for the list, once per list.
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(snapshots(ids(300, 201), 3, false))).ok);
  // The page has 201 ids, one past the limit, so the payload names no copy at all.
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});
  Value both = snapshots(ids(600, 201), 4, false);
  for (auto& t : snapshots(ids(300, 201), 4, true)) both.push_back(t);
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(both)).ok);
  // The limit holds for each list by itself. Here 201 upserts and 201 deletions each turn into a
  // reset, so two equal events follow one another.
  EXPECT_EQ(f.events(), (std::vector<std::string>{kReset, kReset}));

  // Any collection change is one reset, whatever the copies did.
  Value coll = Value::array({{{"id", "coll_________________"}, {"rev", rev(5)}, {"name", "C"}, {"createdAt", 1},
                              {"updatedAt", 1}}});
  ASSERT_TRUE(f.call("items_sync_apply_remote", page(snapshots(ids(900, 3), 5, false), coll)).ok);
  // Three copies alone would have been listed by id, as the first page was. The collection in the
  // same page replaces that list with a reset.
  EXPECT_EQ(f.events(), std::vector<std::string>{kReset});

  // The pulled copy reads back through the item commands.
  auto got = f.call("items_get_item", {{"itemId", id(100)}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value["text"], "pulled " + id(100));
  // Drops the reply of the read above, which would otherwise stand before the reset event in the
  // next comparison.
  f.seq->take();

  // The reset announces once for either flag; failures and the other
  // commands announce nothing.
  for (bool preserve : {true, false}) {
    ASSERT_TRUE(f.call("items_sync_reset_all", {{"preserveRecovery", preserve}}).ok);
    // The second pass follows a reset that has just run and still announces, so the event does not
    // depend on there being something to erase.
    EXPECT_EQ(f.seq->take(), (std::vector<std::string>{std::string("event items_changed ") + kReset, "ok null"}));
  }
  EXPECT_EQ(query(f, "SELECT COUNT(*) FROM items"), "0");
  for (const auto& [command, args] : kValidCalls) {
    // reset_all announces whenever it succeeds, so it has no place in a check for silence. The
    // apply is tried below with a page that is refused.
    if (std::string_view(command) == "items_sync_reset_all" || std::string_view(command) == "items_sync_apply_remote")
      continue;
    f.call(command, Value::parse(args));
  }
  // The id "bad" makes the store refuse the page, and a refused apply must not announce a change.
  EXPECT_FALSE(f.call("items_sync_apply_remote", page(Value::array({live("bad", rev(1))}))).ok);
  EXPECT_TRUE(f.events().empty());
}

// Follows one rejected copy from recording to discard. Recording needs a bound account, so the
// same entries are refused with 409 before boundUserId is set and accepted after it. A discard for
// "u2" is refused and must leave the copy in place, while one with a null expectedUserId goes
// through and leaves the list empty.
TEST(SyncCommands, RejectedCopiesAndAssetKeys) {
  ItemsFixture f;
  const std::string snap = live(id(1), rev(1)).dump();
  const Value entries = Value::parse(R"({"entries":[{"item":)" + snap +
                                     R"(,"reason":"forbidden","recordedAt":5,"extra":1}]})");
  // The reader knows the reason stale_key, so this gets past the argument check and is refused by
  // the command. It gets the same 400 with and without a bound account, which shows that the
  // reason is checked before the account.
  const Value stale = Value::parse(R"({"entries":[{"item":)" + snap + R"(,"reason":"stale_key","recordedAt":5}]})");
  struct Case {
    const char* command;
    Value args;
    bool ok;
    Value reply;
  } cases[] = {
      {"items_sync_list_rejected", Value::object(), true, Value::array()},
      {"items_sync_record_rejected", Value::parse(R"({"entries":[]})"), true, nullptr},
      {"items_sync_record_rejected", entries, false, items_error(409, "No account is bound to the local item store")},
      {"items_sync_record_rejected", stale, false,
       items_error(400, "Rejections with reason stale_key cannot be recorded")},
      {"items_sync_discard_rejected", Value::parse(R"({"itemIds":[],"expectedUserId":"nobody"})"), true, nullptr},
      {"items_sync_discard_rejected", Value::parse(R"({"itemIds":["a"],"expectedUserId":"u1"})"), false,
       items_error(409, "Recovery account changed before discard")},
      {"items_sync_set_state", Value::parse(R"({"key":"boundUserId","value":"u1"})"), true, nullptr},
      {"items_sync_record_rejected", stale, false,
       items_error(400, "Rejections with reason stale_key cannot be recorded")},
      {"items_sync_record_rejected", entries, true, nullptr},
      {"items_sync_list_rejected", Value::object(), true,
       Value::parse(R"([{"userId":"u1","item":)" +
                    base::json::write(Value::parse(
                        R"({"id":")" + id(1) + R"(","rev":")" + rev(1) +
                        R"(","deletedAt":null,"source":"clipboard","text":"pulled )" + id(1) +
                        R"(","image":null,"contentType":"text","subType":null,"files":null,"derivationKind":null,"sourceItemId":null,"sourceLanguage":null,"targetLanguage":null,"sourceApp":null,"itemSource":null,"codeLanguage":null,"richContent":null,"createdAt":1,"updatedAt":2,"tags":[],"collectionId":null,"contributorEmail":null})")) +
                    R"(,"reason":"forbidden","recordedAt":5,"assetItemId":null,"authorizedItem":null}])")},
      {"items_sync_discard_rejected", Value::parse(R"({"itemIds":[")" + id(1) + R"("],"expectedUserId":"u2"})"),
       false, items_error(409, "Recovery account changed before discard")},
      {"items_sync_discard_rejected", Value::parse(R"({"itemIds":[")" + id(1) + R"("],"expectedUserId":null})"),
       true, nullptr},
      {"items_sync_list_rejected", Value::object(), true, Value::array()},
      {"items_sync_set_asset_keys", Value::parse(R"({"itemId":"nothing","keys":{"a":"b"}})"), true, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = f.call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok);
    // Fields that the recorded snapshot left out are listed as null, and its tags as an empty
    // array. Lists that are empty succeed without an account, and setting keys on an unknown item
    // replies null instead of an error.
    EXPECT_EQ(r.value, c.reply);
  }

  const std::string local = f.create_text("with keys");
  ASSERT_TRUE(f.call("items_sync_set_asset_keys", {{"itemId", local}, {"keys", {{"z", "2"}, {"a", "1"}}}}).ok);
  // The keys went in as z, a and are stored as text in the order a, z, so the column does not keep
  // the order of the caller.
  EXPECT_EQ(query(f, "SELECT asset_keys FROM items WHERE id = '" + local + "'"), R"({"a":"1","z":"2"})");
  EXPECT_TRUE(f.events().empty());
}

// The calls in the table need arguments that can be read, because argument refusals come before
// the check for a store. A wrong argument would get a plain string instead of the error expected
// here.
TEST(SyncCommands, WithoutAStoreEveryCommandSaysTheHistoryIsNewer) {
  ItemsFixture f(false);
  for (const auto& [command, args] : kValidCalls) {
    SCOPED_TRACE(command);
    auto r = f.call(command, Value::parse(args));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, kNewer);
  }
  // Before the key check, after the arguments.
  EXPECT_EQ(f.call("items_sync_get_state", {{"key", "nope"}}).value, kNewer);
  EXPECT_EQ(f.call("items_sync_get_state", Value::object()).value,
            Value("invalid args `key` for command `items_sync_get_state`: command items_sync_get_state missing "
                  "required key key"));
  EXPECT_TRUE(f.events().empty());
}

// Builds an app and a router by hand, because the fixture would supply the item state whose
// absence is tested here.
TEST(SyncCommands, WithoutLocalItemsTheStateIsNotManaged) {
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;
  local_items::register_sync_commands(router, [](shell::App&, std::string_view, const Value&) {
    return std::expected<void, std::string>();
  });
  // A promise cannot be copied. Holding it through a shared pointer lets the callback be copied
  // and keeps the promise alive until the reply arrives.
  auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
  auto fut = done->get_future();
  auto inv = shell::Invocation::detached(app, "items_sync_list_rejected", Value::object(), false,
                                         [done](shell::Invocation::Reply r) { done->set_value(std::move(r)); });
  // Checked before the wait below: if the router did not take the command, no reply would come and
  // get() would block.
  ASSERT_TRUE(router(inv));
  auto reply = fut.get();
  EXPECT_NE(reply.status, 200);
  EXPECT_EQ(Value::parse(reply.body), Value("state not managed: LocalItems"));
}

// One exception in a job is enough to put the store out of use for good in this fixture. The
// failing call reports the exception's text, and the valid calls after it get the fixed
// unavailable error.
TEST(SyncCommands, AFailedJobLeavesTheStoreUnavailable) {
  ItemsFixture f;
  local_items::set_sync_job_hook_for_testing([](store::SqliteItemStore&) { throw std::runtime_error("boom"); });
  auto r = f.call("items_sync_list_rejected");
  // The hook is not tied to the fixture, so it is cleared here. This also shows that the later
  // refusals come from the failure before and not from the hook throwing again.
  local_items::set_sync_job_hook_for_testing({});
  EXPECT_EQ(r.value, items_error(std::nullopt, "The item store task failed: boom"));
  for (const auto& [command, args] : kValidCalls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(f.call(command, Value::parse(args)).value, kUnavailable);
  }
  EXPECT_TRUE(f.events().empty());
}
