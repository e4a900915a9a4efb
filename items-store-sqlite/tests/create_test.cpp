// Creating copies: the order of the checks, what a create stores and
// returns, the arrival numbers, the type decision and the editor account.

#include <gtest/gtest.h>

#include <functional>

#include "items_support.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/sync_state.hpp"

namespace tandrill::store::testing {
namespace {

namespace json = base::json;

// The limit is 512 * 1024 and counts UTF-8 bytes, not characters: with one byte left, a two-byte
// character no longer fits.
constexpr std::size_t kLimit = 524'288;

class CreateTest : public StoreFixture {};

TEST_F(CreateTest, ReturnedCopyEqualsTheStoredOne) {
  auto source = create_text(1, "source copy");
  NewItem item = text_item(item_id(2), "hello", "manual");
  item.files = std::vector<model::ItemFile>{{"a.txt", "text/plain", 3, "asset-1"}};
  item.derivation_kind = "translated_text";
  item.source_item_id = source.id;
  item.source_language = "en";
  item.target_language = "de";
  item.source_app = model::SourceApp{" org.example.Editor ", "Editor", std::nullopt};
  // NewItem holds the item source already parsed, so the JSON goes through try_from and just that
  // one field is taken from the result.
  auto fields = NewItemFields{};
  fields.item_source = json::parse(R"({"path":[{"kind":"app","name":" Editor "}]})").value();
  item.item_source = NewItem::try_from(std::move(fields))->item_source;
  item.rich_content = std::nullopt;
  item.content_type = "text";
  item.sub_type = "markdown";

  // The clock moves on after the source copy is made, so the times checked below can come only
  // from this create.
  clock_->set(1'700'000'123'456);
  auto created = store().create_item(item);
  ASSERT_TRUE(created) << created.error();
  auto read = store().get_item(item_id(2));
  ASSERT_TRUE(read) << read.error();
  // Equality alone would miss a value lost in both the returned and the stored copy, so single
  // fields are checked below as well.
  EXPECT_EQ(*created, *read);

  EXPECT_EQ(created->user_id, "local");
  EXPECT_EQ(created->collection_id, "default");
  EXPECT_EQ(created->created_at, 1'700'000'123'456);
  EXPECT_EQ(created->updated_at, created->created_at);
  EXPECT_TRUE(created->tags.empty());
  // The blanks around the app id are gone, and so are those around the name in the item source's
  // path.
  EXPECT_EQ(created->source_app->id, "org.example.Editor");
  ASSERT_TRUE(created->item_source);
  EXPECT_EQ(created->item_source->path.at(0).name, "Editor");
  EXPECT_EQ(created->content_type, ItemType::Text);
  EXPECT_EQ(created->sub_type, "markdown");
  // In the table the default collection is a NULL collection_id, although the returned copy says
  // "default".
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE id = '" + item_id(2) +
                                  "' AND rev IS NOT NULL AND arrival_seq IS NOT NULL "
                                  "AND collection_id IS NULL AND code_language IS NULL"),
            1);
}

TEST_F(CreateTest, EmptyValuesAreStoredAsNull) {
  // The text keeps the copy valid, so the empty image and the empty file list can be seen turning
  // into NULL instead of causing a refusal.
  NewItem item = text_item(item_id(1), "x");
  item.image = "";
  item.files = std::vector<model::ItemFile>{};
  create(std::move(item));
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE image IS NULL AND files_json IS "
                              "NULL AND rich_content IS NULL AND source_app IS NULL"),
            1);
}

TEST(NewItemTryFrom, ReadsTheItemSourceAndMovesTheRest) {
  NewItemFields fields;
  fields.id = "abc";
  fields.text = "t";
  // The fields are passed without std::move, so they can be used again by the calls that follow.
  EXPECT_FALSE(NewItem::try_from(fields)->item_source);
  EXPECT_EQ(NewItem::try_from(fields)->text, "t");

  fields.item_source = json::parse(R"({"path":[{"kind":"app","id":"x"}]})").value();
  auto short_form = NewItem::try_from(fields);
  ASSERT_TRUE(short_form);
  // A source written without a version is read as version 1; an explicit version 2 is refused
  // below.
  EXPECT_EQ(short_form->item_source->version, 1);

  // A JSON null counts as a source that was given and is wrong, unlike a field left unset, which
  // is accepted above.
  for (const char* bad : {"5", "null", R"({"path":[]})", R"({"version":2,"path":[{"kind":"app","id":"x"}]})"}) {
    fields.item_source = json::parse(bad).value();
    auto r = NewItem::try_from(fields);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), StoreError::invalid(400, "Invalid item source")) << bad;
  }
}

// One case of the create checks: a change to a plain valid copy and what it
// must give. An empty message means the copy is stored.
struct CreateCase {
  const char* name;
  // Applied to an otherwise valid copy just before the create, so a case states only what differs
  // from a plain text copy.
  std::function<void(NewItem&)> change;
  // Compared only when a message is given; the cases that must succeed leave it at 0.
  std::uint16_t status = 0;
  const char* message = "";
};

// These are namespace constants so that the lambdas in the table can use them without a capture.
// Numbers from 900 up stay clear of the ids 1, 2, 3 and so on that the loop gives its own copies.
const std::string kSourceLive = item_id(900);
const std::string kSourceGone = item_id(901);

class CreateOrderTest : public StoreFixture {
 protected:
  // Gives the table a live source copy, a deleted one, and a live copy whose id the last case asks
  // for again.
  void SetUp() override {
    create_text(900, "live source");
    create_text(901, "deleted source");
    tombstone(kSourceGone);
    create_text(902, "taken");
  }
};

// A copy with two faults reports the check that runs first, and that pins the order: the id, then
// an empty source, then the text length, then the source word, and further on the derivation
// before the sub type. Changing the order in create_item breaks these cases even if the checks
// stay the same.
TEST_F(CreateOrderTest, ChecksRunInOrderAndFailuresStoreNothing) {
  const std::vector<CreateCase> cases = {
      {"empty text only", [](NewItem& i) { i.text = ""; }, 400,
       "A copy needs text, an image, files, or rich content"},
      {"no text at all", [](NewItem& i) { i.text.reset(); }, 400,
       "A copy needs text, an image, files, or rich content"},
      {"single blank", [](NewItem& i) { i.text = " "; }},
      {"text at the limit", [](NewItem& i) { i.text = std::string(kLimit, 'a'); }},
      {"text one byte over", [](NewItem& i) { i.text = std::string(kLimit + 1, 'a'); }, 413,
       "Text exceeds the UTF-8 byte limit"},
      {"two-byte character fills the limit",
       [](NewItem& i) { i.text = std::string(kLimit - 2, 'a') + "\xC3\xA9"; }},
      {"two-byte character over the limit",
       [](NewItem& i) { i.text = std::string(kLimit - 1, 'a') + "\xC3\xA9"; }, 413,
       "Text exceeds the UTF-8 byte limit"},
      {"bad id before everything",
       [](NewItem& i) {
         i.id = "short";
         i.source = "";
       },
       400, "A valid copy ID is required"},
      {"empty source before the text",
       [](NewItem& i) {
         i.source = "";
         i.text = std::string(kLimit + 1, 'a');
       },
       400, "An item source is required"},
      {"text before the source value",
       [](NewItem& i) {
         i.source = "bogus";
         i.text = std::string(kLimit + 1, 'a');
       },
       413, "Text exceeds the UTF-8 byte limit"},
      {"source in capitals", [](NewItem& i) { i.source = "Clipboard"; }, 400,
       "Unsupported item source"},
      {"source mcp", [](NewItem& i) { i.source = "mcp"; }},
      {"empty content type", [](NewItem& i) { i.content_type = ""; }, 400, "Invalid content type"},
      {"content type in capitals", [](NewItem& i) { i.content_type = "Text"; }, 400,
       "Invalid content type"},
      {"rich content null and nothing else",
       [](NewItem& i) {
         // Rich content holding JSON null counts as none, so with the text removed there is
         // nothing left to store.
         i.text.reset();
         i.rich_content = json::Value(nullptr);
       },
       400, "A copy needs text, an image, files, or rich content"},
      {"image only", [](NewItem& i) {
         i.text.reset();
         i.image = "data:image/png;base64,AAAA";
       }},
      {"blank source app", [](NewItem& i) { i.source_app = model::SourceApp{" ", "n", std::nullopt}; },
       400, "Invalid source app"},
      {"invalid item source",
       [](NewItem& i) { i.item_source = item_source::ItemSource{1, {}, {}}; }, 400,
       "Invalid item source"},
      {"unknown derivation kind", [](NewItem& i) { i.derivation_kind = "summary"; }, 400,
       "Unknown derivation kind"},
      {"generated copy without source", [](NewItem& i) { i.derivation_kind = "translated_text"; },
       400, "A generated copy needs its source copy"},
      {"malformed source id",
       [](NewItem& i) {
         // The id is malformed, so this is a 400. The next cases use well-formed ids of a deleted
         // and of a missing copy and get 404 instead.
         i.derivation_kind = "translated_text";
         i.source_item_id = "not-an-id";
       },
       400, "Invalid source copy ID"},
      {"malformed source id without kind", [](NewItem& i) { i.source_item_id = "x"; }, 400,
       "Invalid source copy ID"},
      {"deleted source copy",
       [](NewItem& i) {
         i.derivation_kind = "translated_text";
         i.source_item_id = kSourceGone;
       },
       404, "Copy not found"},
      {"missing source copy", [](NewItem& i) { i.source_item_id = item_id(999); }, 404,
       "Copy not found"},
      {"source id without kind", [](NewItem& i) { i.source_item_id = kSourceLive; }},
      {"sub type without type", [](NewItem& i) { i.sub_type = "markdown"; }, 400,
       "Invalid item subtype"},
      {"sub type the type refuses",
       [](NewItem& i) {
         // The sub type "markdown" is accepted for text elsewhere in these tests, so it is the
         // pairing with "link" that is refused.
         i.content_type = "link";
         i.sub_type = "markdown";
       },
       400, "Invalid item subtype"},
      {"derivation checked before the sub type",
       [](NewItem& i) {
         i.sub_type = "markdown";
         i.derivation_kind = "bogus";
       },
       400, "Unknown derivation kind"},
      {"live id", [](NewItem& i) { i.id = item_id(902); }, 409, "Copy already exists"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new number for each case keeps a copy stored by one case from taking the id of the next.
    NewItem item = text_item(item_id(++n), "plain text");
    c.change(item);
    const std::string before = clocks();
    const auto count = item_count();
    // The recorder is shared by the cases, so calls left over from a stored copy would fail the
    // emptiness check of the next refusal.
    classified_->calls.clear();
    auto r = store().create_item(item);
    if (*c.message == '\0') {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(item_count(), count + 1);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(c.status, c.message));
    EXPECT_EQ(clocks(), before);
    EXPECT_EQ(item_count(), count);
    // Refusals of the copy's own values must come before the classifier is asked, and that
    // includes a sub type given without a type. For 404 and 409, which depend on stored rows, the
    // test leaves open whether it was called.
    if (c.status != 404 && c.status != 409) {
      EXPECT_TRUE(classified_->calls.empty());
    }
  }
}

TEST_F(CreateTest, ArrivalNumbersFollowEachOther) {
  create_text(1, "a");
  const auto first = query_int(conn(), "SELECT arrival_seq FROM items WHERE id = '" + item_id(1) + "'");
  create_text(2, "b");
  EXPECT_EQ(query_int(conn(), "SELECT arrival_seq FROM items WHERE id = '" + item_id(2) + "'"),
            first + 1);
  // The mark is the last number given out, not the next one: after two creates it stands at first
  // + 1.
  EXPECT_EQ(*store().arrival_mark(), static_cast<std::uint64_t>(first + 1));
}

TEST_F(CreateTest, TombstoneIsReplacedWithFreshNumbersAndNoTags) {
  auto old = create_text(1, "old");
  // Tagged before the deletion, so that the old copy has something that could wrongly carry over
  // to the new one.
  tag(old.id, "kept?");
  const auto old_rev = query_text(conn(), "SELECT rev FROM items").value();
  const auto old_arrival = query_int(conn(), "SELECT arrival_seq FROM items");
  tombstone(old.id);
  clock_->set(1'700'000'000'500);

  auto fresh = store().create_item(text_item(old.id, "new"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->text, "new");
  EXPECT_TRUE(fresh->tags.empty());
  // The new copy takes the place of the deleted row instead of standing beside it.
  EXPECT_EQ(item_count(), 1);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM item_tags"), 0);
  const auto new_rev = Rev::parse(query_text(conn(), "SELECT rev FROM items").value());
  // The revisions are parsed and compared with Rev::compare, so the test does not depend on how
  // their text happens to sort.
  EXPECT_EQ(Rev::compare(*new_rev, *Rev::parse(old_rev)), std::strong_ordering::greater);
  // The arrival number is drawn anew too; taking over the deleted row's number would leave the
  // copy at its old place in the order of arrival.
  EXPECT_GT(query_int(conn(), "SELECT arrival_seq FROM items"), old_arrival);
  EXPECT_EQ(*store().get_item(old.id), *fresh);
}

TEST_F(CreateTest, FailuresInsideTheTransactionRollBack) {
  create_text(1, "first");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<NewItem()> item;
    StoreError::Kind kind;
    const char* message_part;
  };
  // A time the revision clock refuses fails after the tombstone is gone and
  // before the insert.
  tombstone(item_id(1));
  // The cases run in this order on one database, and the second must set a valid time again
  // because the first leaves the clock at -1.
  const std::vector<Case> cases = {
      {"clock failure", [&] { clock_->set(-1); }, [] { return text_item(item_id(1), "x"); },
       StoreError::Kind::ClockFailure, "unix milliseconds"},
      {"database full",
       [&] {
         clock_->set(1'700'000'001'000);
         const auto pages = query_int(conn(), "PRAGMA page_count");
         // Capping the file at its present page count stops it from growing. The text of 400,000
         // bytes is below the 524,288 limit, so it passes the checks and fails only when the row
         // is written.
         exec(conn(), "PRAGMA max_page_count = " + std::to_string(pages));
       },
       [] { return text_item(item_id(1), std::string(400'000, 'z')); }, StoreError::Kind::Storage, "full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = clocks();
    auto r = store().create_item(c.item());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error();
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error();
    EXPECT_EQ(clocks(), before);
    // The tombstone is back, so its removal earlier in the same transaction was undone along with
    // the rest.
    EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE deleted_at IS NOT NULL"), 1);
    // SQLite refuses BEGIN inside an open transaction, so one left behind here would spoil the
    // next create on this connection.
    EXPECT_FALSE(conn().in_transaction());
  }
}

TEST_F(CreateTest, BusyDatabaseGivesStorageAndStoresNothing) {
  // Limits the wait for the lock to 50 ms, so the test does not sit through a longer timeout.
  ASSERT_TRUE(conn().busy_timeout(50));
  auto other = connect(db_path());
  exec(other, "BEGIN IMMEDIATE");
  const std::string before = clocks();
  auto r = store().create_item(text_item(item_id(1), "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
  // A copy refused by its checks never reaches the lock.
  auto refused = store().create_item(text_item(item_id(1), "x", "bogus"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid(400, "Unsupported item source"));
  exec(other, "ROLLBACK");
  EXPECT_EQ(clocks(), before);
  EXPECT_EQ(item_count(), 0);
}

// The counter row has to exist beforehand: next_arrival reports its absence instead of starting a
// new count, and arrival_mark fails as well.
TEST_F(CreateTest, NextArrivalWithoutItsRowIsStorage) {
  exec(conn(), "DELETE FROM arrival_clock");
  auto r = next_arrival(conn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
  EXPECT_FALSE(store().arrival_mark());
}

TEST_F(CreateTest, ClassifierDecidesAnUntypedCopy) {
  // The answer is set by the test and does not depend on the text, so what is checked is that the
  // answer reaches both the returned copy and the row.
  classified_->answer = Classification{ItemType::Code, "python"};
  auto item = create(text_item(item_id(1), "def f(): pass"));
  EXPECT_EQ(item.content_type, ItemType::Code);
  EXPECT_EQ(item.sub_type, "python");
  EXPECT_EQ(query_text(conn(), "SELECT content_type || '/' || sub_type FROM items"), "code/python");

  // Having no answer is a normal outcome: the copy is stored without a type and not refused.
  classified_->answer = std::nullopt;
  auto plain = create(text_item(item_id(2), "words"));
  EXPECT_FALSE(plain.content_type);
  EXPECT_FALSE(plain.sub_type);
}

// The classifier gets the values as they will be stored: the empty text and the empty image arrive
// as absent, and the empty file list as a count of 0. The third member of a call is that count, 2
// for the first copy.
TEST_F(CreateTest, ClassifierSeesValuesAfterEmptiesAreDropped) {
  NewItem a = text_item(item_id(1), "");
  a.image = "data:image/png;base64,AAAA";
  a.files = std::vector<model::ItemFile>{{"a", std::nullopt, 1, "f1"}, {"b", std::nullopt, 2, "f2"}};
  create(std::move(a));
  NewItem b = text_item(item_id(2), "t");
  b.image = "";
  b.files = std::vector<model::ItemFile>{};
  b.rich_content = json::Value(nullptr);
  create(std::move(b));
  EXPECT_EQ(classified_->calls,
            (std::vector<ClassifyCall>{{std::nullopt, "data:image/png;base64,AAAA", 2},
                                       {"t", std::nullopt, 0}}));
}

TEST_F(CreateTest, GivenTypeSkipsTheClassifier) {
  // Both this answer and the fenced cpp text could suggest a sub type. Because the caller gave a
  // type, neither is used, and the sub type stays NULL.
  classified_->answer = Classification{ItemType::Text, "markdown"};
  NewItem item = text_item(item_id(1), "```cpp\nint x;\n```");
  item.content_type = "code";
  auto created = create(std::move(item));
  EXPECT_EQ(created.content_type, ItemType::Code);
  EXPECT_FALSE(created.sub_type);
  EXPECT_TRUE(classified_->calls.empty());
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE sub_type IS NULL"), 1);
}

TEST_F(CreateTest, ClassifierDetailIsCheckedAsASubType) {
  // The classifier's answer passes the same pairing check as a caller's own values, so a bad pair
  // refuses the create instead of being stored or dropped.
  classified_->answer = Classification{ItemType::Link, "markdown"};
  auto r = store().create_item(text_item(item_id(1), "https://example.org"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::invalid(400, "Invalid item subtype"));
}

class CreateWithoutClassifierTest : public StoreFixture {
 protected:
  // The false makes the fixture build its store without a classifier.
  CreateWithoutClassifierTest() : StoreFixture(false) {}
};

// No other rule steps in when the classifier is absent: even text with a cpp fence stays untyped.
TEST_F(CreateWithoutClassifierTest, LeavesTheTypeNull) {
  auto item = create(text_item(item_id(1), "```cpp\nint x;\n```"));
  EXPECT_FALSE(item.content_type);
  EXPECT_EQ(query_int(conn(), "SELECT COUNT(*) FROM items WHERE content_type IS NULL AND sub_type "
                              "IS NULL"),
            1);
}

// The account the editor was opened with must equal the bound one exactly, case included. Two
// absent accounts match, but one absent and one present do not.
TEST_F(CreateTest, EditorCreateNeedsTheBoundAccount) {
  struct Case {
    const char* name;
    std::optional<std::string> bound;
    std::optional<std::string> account;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"same account", "A", "A", true},
      {"both absent", std::nullopt, std::nullopt, true},
      {"other account bound", "B", "A", false},
      {"no account bound", std::nullopt, "A", false},
      {"editor without account", "B", std::nullopt, false},
      {"account differs in case", "a", "A", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the binding of the case before, so that a case with no bound account really starts
    // without one.
    exec(conn(), "DELETE FROM sync_state");
    if (c.bound) exec(conn(), "INSERT INTO sync_state (key, value) VALUES ('boundUserId', '" + *c.bound + "')");
    const std::string before = clocks();
    const auto count = item_count();
    auto r = store().create_editor_item(text_item(item_id(++n), "edited", "manual"), c.account);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(item_count(), count + 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), StoreError::invalid(410, "The editor account changed"));
      // The refusal must use up no revision or arrival number, just like a failed check in a plain
      // create.
      EXPECT_EQ(clocks(), before);
      EXPECT_EQ(item_count(), count);
    }
  }
  // A plain create makes no account check.
  exec(conn(), "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('boundUserId', 'Z')");
  EXPECT_TRUE(store().create_item(text_item(item_id(99), "plain")));
}

TEST_F(CreateTest, SyncStateReadsOneKey) {
  exec(conn(), "INSERT INTO sync_state (key, value) VALUES ('pullCursor', 'c1'), ('boundUserId', 'u')");
  EXPECT_EQ(*sync_state(conn(), SyncStateKey::PullCursor), "c1");
  EXPECT_EQ(*sync_state(conn(), SyncStateKey::BoundUserId), "u");
  // A key that was never written is a success holding no value. Failure is kept for a read that
  // cannot be done, as after the table is dropped below.
  EXPECT_EQ(*sync_state(conn(), SyncStateKey::E2eeEpoch), std::nullopt);
  exec(conn(), "DROP TABLE sync_state");
  auto r = sync_state(conn(), SyncStateKey::PullCursor);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Storage);
}

// check_derivation gets no connection, so it can judge only the form of the source id: item_id(1)
// passes although no such copy is stored. Whether the source exists is found out later, in
// create_item.
TEST(CheckDerivation, KnownKindsNeedAWellFormedSource) {
  for (const char* kind : {"rephrased", "ocr_extracted", "translated_text", "image_description"}) {
    EXPECT_TRUE(check_derivation(std::string(kind), item_id(1))) << kind;
    EXPECT_EQ(check_derivation(std::string(kind), std::nullopt).error().message(),
              "A generated copy needs its source copy");
  }
  // A copy that is not derived from another needs neither a kind nor a source.
  EXPECT_TRUE(check_derivation(std::nullopt, std::nullopt));
  // Kinds are compared with case, so "Rephrased" is unknown even though "rephrased" is accepted
  // above.
  EXPECT_EQ(check_derivation(std::string("Rephrased"), item_id(1)).error().message(),
            "Unknown derivation kind");
}

}  // namespace
}  // namespace tandrill::store::testing
