/*
 * Checks the readers and writers of item snapshots, rejection reasons, rejected entries and pages
 * of changes, including the array form that some records may take. One small record runs through
 * the tests in three shapes: kMinimal is its shortest input, kMinimalWritten its full output and
 * minimal() the struct. Replies that nest a snapshot are compared against kMinimalWritten, so a
 * change to the written members shows up in several tests at once, and snapshot_array has to
 * follow the same order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrill/store/model_sync.hpp"

namespace tandrill::model {
namespace {

using json::Value;

Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Enough for the reader: all other snapshot fields may be missing.
constexpr std::string_view kMinimal =
    R"({"id":"i","rev":"r","source":"s","createdAt":1,"updatedAt":2})";

// Unset optionals are written as null and empty tags as [], with one exception: assetKeys does not
// appear at all.
constexpr std::string_view kMinimalWritten =
    R"({"id":"i","rev":"r","deletedAt":null,"source":"s","text":null,"image":null,)"
    R"("contentType":null,"subType":null,"files":null,"derivationKind":null,)"
    R"("sourceItemId":null,"sourceLanguage":null,"targetLanguage":null,"sourceApp":null,)"
    R"("itemSource":null,"codeLanguage":null,"richContent":null,"createdAt":1,"updatedAt":2,)"
    R"("tags":[],"collectionId":null,"contributorEmail":null})";

ItemSnapshot minimal() {
  ItemSnapshot s;
  s.id = "i";
  s.rev = "r";
  s.source = "s";
  s.created_at = 1;
  s.updated_at = 2;
  return s;
}

// The array form: `n` elements, the first 20 filling the required fields.
Value snapshot_array(std::size_t n) {
  // Positions follow the written member order, with assetKeys in the slot before the times: id,
  // rev, deletedAt and source at 0 to 3, nulls up to 17, createdAt at 18 and updatedAt at 19. The
  // tags belong at 20.
  Value a = Value::array({"i", "r", nullptr, "s"});
  while (a.size() < 18) a.push_back(nullptr);
  a.push_back(1);
  a.push_back(2);
  if (n > 20) a.push_back(Value::array());  // tags refuse null
  while (a.size() < n) a.push_back(nullptr);
  // At least 20 elements exist by now, so shorter forms are made by cutting: 19 loses updatedAt,
  // and 3 loses everything from source on.
  if (a.size() > n) a.erase(a.begin() + static_cast<std::ptrdiff_t>(n), a.end());
  return a;
}

TEST(ItemSnapshotReader, MinimalObjectAndWriterForm) {
  auto s = item_snapshot_from_json(kMinimal);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, minimal());
  EXPECT_TRUE(s->tags.empty());
  EXPECT_FALSE(s->collection_id || s->deleted_at || s->asset_keys || s->rich_content);
  // The short text is written back as the long one, which then reads as the same record: a missing
  // optional and a null one are read alike.
  EXPECT_EQ(item_snapshot_to_json(*s), kMinimalWritten);
  auto back = item_snapshot_from_json(kMinimalWritten);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
}

TEST(ItemSnapshotWriter, AssetKeysLeftOutWhenNoneAndWrittenWhenEmpty) {
  ItemSnapshot s = minimal();
  EXPECT_EQ(item_snapshot_to_json(s).find("assetKeys"), std::string::npos);
  // An empty map is not the same as none: it must be written as {} and come back as an empty map.
  s.asset_keys = AssetKeys{};
  const std::string empty = item_snapshot_to_json(s);
  EXPECT_NE(empty.find(R"("richContent":null,"assetKeys":{},"createdAt":1)"), std::string::npos);
  auto back = item_snapshot_from_json(empty);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // In text, a key repeated inside assetKeys keeps its later value, and the
  // writer orders the keys by their bytes.
  auto repeated = item_snapshot_from_json(
      R"({"id":"i","rev":"r","source":"s","createdAt":1,"updatedAt":2,)"
      R"("assetKeys":{"k":"1","b":"x","k":"2","B":"y"}})");
  ASSERT_TRUE(repeated) << repeated.error().to_string();
  // The key k came with 1 and then 2, and 2 stays. This holds inside the map; a repeated field of
  // the snapshot itself, such as id, is refused in the table below.
  EXPECT_EQ(repeated->asset_keys, (AssetKeys{{"B", "y"}, {"b", "x"}, {"k", "2"}}));
  EXPECT_NE(item_snapshot_to_json(*repeated).find(R"("assetKeys":{"B":"y","b":"x","k":"2"})"),
            std::string::npos);
}

TEST(ItemSnapshotReader, Table) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads; from stored text, with the position
  };
  const std::string head = R"({"id":"i","rev":"r","source":"s",)";
  // Times must be JSON integers that fit i64: 9223372036854775808 is 2^63, one too many, and 1e3
  // is refused as floating point although it is whole. null is accepted for text, files and
  // sourceApp but not for tags. Field names must match exactly, so Id is an unknown field and not
  // a second id. The contentType "Whatever" passes, since the reader does not hold it to a list of
  // words. Only white space may follow the object.
  const Case cases[] = {
      {head + R"("createdAt":1,"updatedAt":2,"tags":null})",
       "invalid type: null, expected a sequence at line 1 column 66"},
      {head + R"("createdAt":1,"updatedAt":2,"tags":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 0"},
      {head + R"("createdAt":1.5,"updatedAt":2})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 47"},
      {head + R"("createdAt":"1","updatedAt":2})",
       "invalid type: string \"1\", expected i64 at line 1 column 47"},
      {head + R"("createdAt":9223372036854775808,"updatedAt":2})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 63"},
      {head + R"("createdAt":1e3,"updatedAt":2})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 47"},
      {head + R"("createdAt":-5,"updatedAt":2})", ""},
      {head + R"("createdAt":1,"updatedAt":2,"id":"j"})",
       "duplicate field `id` at line 1 column 63"},
      {head + R"("createdAt":1,"updatedAt":2,"Id":"j","extra":{"deep":[1,2]}})", ""},
      {head + R"("createdAt":1})", "missing field `updatedAt` at line 1 column 47"},
      {R"({"rev":"r","createdAt":1,"updatedAt":2})", "missing field `id` at line 1 column 39"},
      {head + R"("createdAt":1,"updatedAt":2,"text":null,"files":null,"sourceApp":null})", ""},
      {head + R"("createdAt":1,"updatedAt":2,"files":{}})",
       "invalid type: map, expected a sequence at line 1 column 68"},
      {head + R"("createdAt":1,"updatedAt":2,"assetKeys":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 77"},
      {head + R"("createdAt":1,"updatedAt":2,"assetKeys":[]})",
       "invalid type: sequence, expected a map at line 1 column 74"},
      {head + R"("createdAt":1,"updatedAt":2,"contentType":"Whatever"})", ""},
      {head + R"("createdAt":1,"updatedAt":2,"itemSource":{"path":[]}})",
       "missing field `version` at line 1 column 84"},
      {std::string(kMinimal) + "\n", ""},
      {std::string(kMinimal) + " \t\r\n", ""},
      {std::string(kMinimal) + "\n{}", "trailing characters at line 2 column 1"},
      {std::string(kMinimal) + " 1", "trailing characters at line 1 column 63"},
      {R"("i")", "invalid type: string \"i\", expected struct ItemSnapshot at line 1 column 3"},
      {"null", "invalid type: null, expected struct ItemSnapshot at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = item_snapshot_from_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // Column positions belong to the codec; the message and the position
    // form are ours.
    const std::string got = r.error().to_string();
    const std::string want_message = c.error.substr(0, c.error.find(" at line "));
    EXPECT_EQ(got.substr(0, got.find(" at line ")), want_message) << c.text;
    EXPECT_NE(got.find(" at line "), std::string::npos) << c.text;
  }
  // The table shows just that a negative time is accepted; here its value must come through
  // unchanged.
  auto negative = item_snapshot_from_json(head + R"("createdAt":-5,"updatedAt":2})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->created_at, -5);
}

TEST(ItemSnapshotReader, ArrayForm) {
  // 20 elements with a null third: deletedAt none, the last three absent.
  auto twenty = read_item_snapshot(snapshot_array(20));
  ASSERT_TRUE(twenty) << twenty.error().message;
  EXPECT_EQ(*twenty, minimal());
  EXPECT_TRUE(read_item_snapshot(snapshot_array(23)));
  // The message names the full 23 even though 20 would be enough.
  EXPECT_EQ(read_item_snapshot(snapshot_array(19)).error().message,
            "invalid length 19, expected struct ItemSnapshot with 23 elements");
  EXPECT_EQ(read_item_snapshot(snapshot_array(3)).error().message,
            "invalid length 3, expected struct ItemSnapshot with 23 elements");
  EXPECT_EQ(read_item_snapshot(snapshot_array(24)).error().message,
            "invalid length 24, expected fewer elements in array");
  // From text the same surplus element is reported as trailing characters, so one message does not
  // cover both routes.
  auto from_text = item_snapshot_from_json(json::write(snapshot_array(24)));
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message, "trailing characters");

  // tags in its place, then the two trailing optional fields.
  Value full = snapshot_array(20);
  // Elements 21 and 22 fill tags and collection_id; the missing 23rd leaves contributor_email as
  // none.
  full.push_back(Value::array({"t"}));
  full.push_back("default");
  auto r = read_item_snapshot(full);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(r->collection_id, "default");
  EXPECT_FALSE(r->contributor_email);
}

TEST(SyncRejectionReasonReader, Words) {
  for (std::string_view word : SyncRejectionReason::kWords) {
    auto r = read_sync_rejection_reason(json::Node(Value(std::string(word))));
    ASSERT_TRUE(r) << word;
    EXPECT_EQ(r->word(), word);
  }
  // A reason may also come as an object with the word as its key and null as the value; no key or
  // two keys are refused below.
  const Value unsynced = parse(R"({"unsynced":null})");
  EXPECT_EQ(read_sync_rejection_reason(json::Node(unsynced))->word(), "unsynced");
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"("Invalid")",
       "unknown variant `Invalid`, expected one of `forbidden`, `too_large`, `invalid`, "
       "`unsynced`, `stale_key`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"invalid":null,"forbidden":null})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.json);
    auto r = read_sync_rejection_reason(json::Node(v));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
}

TEST(RejectedSyncInputReader, FormsAndFields) {
  const Value item = parse(kMinimal);
  // The fourth element, asset_item_id, may be left off the array form. Two elements are too few,
  // and the error then asks for 4.
  auto three = read_rejected_sync_input(Value::array({item, "too_large", 5}));
  ASSERT_TRUE(three) << three.error().message;
  EXPECT_EQ(three->item, minimal());
  EXPECT_EQ(three->reason, SyncRejectionReason::TooLarge);
  EXPECT_EQ(three->recorded_at, 5);
  EXPECT_FALSE(three->asset_item_id);
  auto four = read_rejected_sync_input(Value::array({item, "stale_key", 5, "a"}));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->asset_item_id, "a");
  auto object = read_rejected_sync_input(
      Value{{"item", item}, {"reason", "forbidden"}, {"recordedAt", 9}, {"x", 1}});
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->asset_item_id);

  struct Case {
    Value value;
    const char* error;
  };
  // A required field fails in two ways: left out, it is reported as missing; given as null, it has
  // the wrong type. Extra array elements are refused, while an unknown object field such as x
  // above is ignored.
  const Case cases[] = {
      {Value{{"item", item}, {"reason", "forbidden"}}, "missing field `recordedAt`"},
      {Value{{"item", item}, {"reason", "forbidden"}, {"recordedAt", nullptr}},
       "invalid type: null, expected i64"},
      {Value{{"item", nullptr}, {"reason", "forbidden"}, {"recordedAt", 1}},
       "invalid type: null, expected struct ItemSnapshot"},
      {Value::array({item, "invalid"}),
       "invalid length 2, expected struct RejectedSyncInput with 4 elements"},
      {Value::array({item, "invalid", 1, nullptr, 2}),
       "invalid length 5, expected fewer elements in array"},
      {Value("x"), "invalid type: string \"x\", expected struct RejectedSyncInput"},
  };
  for (const Case& c : cases) {
    auto r = read_rejected_sync_input(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error().message, c.error) << c.value.dump();
  }
}

TEST(SyncListArguments, OneBadElementRefusesTheCommand) {
  const Value item = parse(kMinimal);
  json::Invocation inv{"items_sync_apply_remote", Value::object()};
  EXPECT_EQ(item_snapshots_arg(inv).error(),
            "invalid args `snapshots` for command `items_sync_apply_remote`: command "
            "items_sync_apply_remote missing required key snapshots");
  inv.args["snapshots"] = Value::object();
  EXPECT_EQ(item_snapshots_arg(inv).error(),
            "invalid args `snapshots` for command `items_sync_apply_remote`: invalid type: map, "
            "expected a sequence");
  inv.args["snapshots"] = Value::array();
  ASSERT_TRUE(item_snapshots_arg(inv));
  // An empty list is a valid argument, unlike a missing one.
  EXPECT_TRUE(item_snapshots_arg(inv)->empty());
  inv.args["snapshots"] = Value::array({item, item});
  EXPECT_EQ(item_snapshots_arg(inv)->size(), 2u);
  // The bad element stands between two good ones, and the whole list is still refused. The message
  // names the first missing field, rev, but not which element lacks it.
  inv.args["snapshots"] = Value::array({item, Value{{"id", "x"}}, item});
  EXPECT_EQ(item_snapshots_arg(inv).error(),
            "invalid args `snapshots` for command `items_sync_apply_remote`: missing field `rev`");

  json::Invocation rec{"items_sync_record_rejected", Value::object()};
  rec.args["entries"] = Value::array({Value::array({item, "invalid", 1})});
  ASSERT_TRUE(rejected_sync_inputs_arg(rec));
  // The good first entry does not save the list: the second has one element, so the whole argument
  // is refused.
  rec.args["entries"] = Value::array({Value::array({item, "invalid", 1}), Value::array({item})});
  EXPECT_EQ(rejected_sync_inputs_arg(rec).error(),
            "invalid args `entries` for command `items_sync_record_rejected`: invalid length 1, "
            "expected struct RejectedSyncInput with 4 elements");
}

TEST(SyncReplies, ChangesPageAndRejectedItems) {
  EXPECT_EQ(changes_page_reply(ChangesPage{}), R"({"items":[],"collections":[],"next":null})");
  ChangesPage page;
  page.items = {minimal()};
  CollectionSnapshot c;
  c.id = "c";
  c.rev = "r";
  c.name = "n";
  page.collections = {c};
  page.next = "r2";
  // Records in a page have the same bytes as when written alone, so the expected text is built
  // from those forms.
  EXPECT_EQ(changes_page_reply(page), R"({"items":[)" + std::string(kMinimalWritten) +
                                          R"(],"collections":[)" + collection_snapshot_to_json(c) +
                                          R"(],"next":"r2"})");

  EXPECT_EQ(rejected_sync_items_reply({}), "[]");
  RejectedSyncItem r;
  r.user_id = "u";
  r.item = minimal();
  r.reason = SyncRejectionReason::StaleKey;
  r.recorded_at = 3;
  const std::vector<RejectedSyncItem> one = {r};
  EXPECT_EQ(rejected_sync_items_reply(one),
            R"([{"userId":"u","item":)" + std::string(kMinimalWritten) +
                R"(,"reason":"stale_key","recordedAt":3,"assetItemId":null,"authorizedItem":null}])");
  // The first list holds its own copy of r, so these changes do not reach it. The authorized item,
  // null before, is now nested in the same written form as the item.
  r.asset_item_id = "a";
  r.authorized_item = minimal();
  const std::vector<RejectedSyncItem> two = {r};
  EXPECT_EQ(rejected_sync_items_reply(two),
            R"([{"userId":"u","item":)" + std::string(kMinimalWritten) +
                R"(,"reason":"stale_key","recordedAt":3,"assetItemId":"a","authorizedItem":)" +
                std::string(kMinimalWritten) + "}]");
}

}  // namespace
}  // namespace tandrill::model
