// Editing copies: the text checks, the collection write check, expected
// texts and editor accounts, re-classification, and AI enrichment.

#include <gtest/gtest.h>

#include <functional>

#include "tandrill/store/edit.hpp"
#include "tandrill/store/time.hpp"
#include "write_support.hpp"

namespace tandrill::store::testing {
namespace {

// Drives the store's edit operations against a real database and checks results, stored columns
// and revisions. Plain edits go through update_item and patch_item; editor windows take a snapshot
// and later patch with the text and account they were opened with; AI enrichment brings its own
// expected time and text. Refused calls are mostly checked by comparing state() before and after,
// so a partial write would show. Fixtures share a settable clock and a table classifier that
// records its calls, which is why several tests clear that record before the edit they measure.
constexpr std::size_t kLimit = 524'288;

class EditTest : public WriteFixture {
 protected:
  // A copy with files and no text.
  model::Item textless(int n) {
    NewItem item = text_item(item_id(n), "");
    item.text.reset();
    // Two files, so that the copy still has content once its text is gone.
    item.files = std::vector<model::ItemFile>{{"a.txt", std::nullopt, 1, "asset-a"},
                                              {"b.txt", std::nullopt, 2, "asset-b"}};
    return create(std::move(item));
  }
  // Written straight to the table, past the store, so the copy's text and updated_at stay as they
  // were and an enrichment built from the earlier item still matches.
  void make_rich(std::string_view id) {
    run_bound("UPDATE items SET content_type = 'rich_content', sub_type = 'html', "
              "rich_content = '{}' WHERE id = ?1",
              {id});
  }
  // Comparing two readings tells how many revisions an operation used.
  std::int64_t rev_counter() { return query_int(conn(), "SELECT counter FROM rev_clock"); }
};

TEST_F(EditTest, TextLimitsOfUpdateAndPatch) {
  create_text(1, "old");
  using Op = std::function<StoreResult<void>(SqliteItemStore&, const std::string&)>;
  const std::pair<const char*, Op> ops[] = {
      {"update", [](SqliteItemStore& s, const std::string& t) { return s.update_item(item_id(1), t); }},
      {"patch",
       [](SqliteItemStore& s, const std::string& t) -> StoreResult<void> {
         auto r = s.patch_item(item_id(1), t);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(op(store(), "").error(), StoreError::invalid(400, "Missing required fields")) << name;
    // Exactly 524,288 bytes is still accepted; the refusal below starts at one byte more.
    ASSERT_TRUE(op(store(), std::string(kLimit, 'a'))) << name;
    // Only the empty string counts as missing. A single space is valid text and is stored
    // untrimmed.
    ASSERT_TRUE(op(store(), " ")) << name;
    EXPECT_EQ(column(item_id(1), "text"), " ") << name;

    // Another connection holds the write lock: a check that ran after BEGIN
    // would wait for it and fail as busy instead.
    auto other = connect(db_path());
    exec(other, "BEGIN IMMEDIATE");
    EXPECT_EQ(op(store(), std::string(kLimit + 1, 'a')).error(),
              StoreError::invalid(413, "Text exceeds the UTF-8 byte limit"))
        << name;
    // Releases the write lock, without which the next operation in the table could not store its
    // texts.
    exec(other, "ROLLBACK");
  }
}

TEST_F(EditTest, PatchStoresTextTimeAndRevisionAndReturnsTheCopy) {
  create_text(1, "old");
  tag(item_id(1), "t");
  const auto before = column(item_id(1), "rev");
  // Moves the clock to a known time, so the updated_at checked below can only come from this edit.
  clock_->set(1'800'000'000'000);
  auto patched = store().patch_item(item_id(1), "new text");
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(patched->text, "new text");
  EXPECT_EQ(patched->updated_at, 1'800'000'000'000);
  EXPECT_EQ(patched->tags, std::vector<std::string>{"t"});
  // The returned copy must equal a fresh read, tags included, so callers need not load it again.
  EXPECT_EQ(*patched, store().get_item(item_id(1)).value());
  EXPECT_NE(column(item_id(1), "rev"), before);
}

TEST_F(EditTest, ExpectedText) {
  create_text(1, "stored");
  textless(2);
  // Succeeds and replaces "stored" with "next", which makes the same expected text stale for the
  // following call.
  EXPECT_TRUE(store().patch_item_if_text(item_id(1), "next", "stored"));
  const std::string before = state();
  EXPECT_EQ(store().patch_item_if_text(item_id(1), "again", "stored").error(),
            StoreError::invalid(409, "Item text changed since this editor was opened"));
  // A copy without text is not the same as one with empty text, so expecting "" is a conflict
  // here.
  EXPECT_EQ(store().patch_item_if_text(item_id(2), "text", "").error(),
            StoreError::invalid(409, "Item text changed since this editor was opened"));
  EXPECT_EQ(state(), before);
  // Without an expected text nothing is compared, not even on a text-less copy.
  EXPECT_TRUE(store().patch_item(item_id(2), "now with text"));
}

// A deleted copy answers just like one that never existed, with 404, while an id of the wrong form
// is refused with 400. Copy 1 is the tombstone and copy 9 is never created.
TEST_F(EditTest, MissingAndMalformedIds) {
  create_text(1, "x");
  tombstone(item_id(1));
  const std::string before = state();
  struct Case {
    const char* name;
    std::function<StoreError()> call;
    StoreError error;
  };
  const StoreError not_found = StoreError::invalid(404, "Copy not found");
  const StoreError malformed = StoreError::invalid(400, "Invalid copy ID");
  const Case cases[] = {
      {"update tombstone", [&] { return store().update_item(item_id(1), "t").error(); }, not_found},
      {"update unknown", [&] { return store().update_item(item_id(9), "t").error(); }, not_found},
      {"update malformed", [&] { return store().update_item("short", "t").error(); }, malformed},
      {"patch unknown", [&] { return store().patch_item(item_id(9), "t").error(); }, not_found},
      {"patch malformed", [&] { return store().patch_item("x'; --", "t").error(); }, malformed},
      {"snapshot unknown", [&] { return store().editor_snapshot(item_id(9)).error(); }, not_found},
      {"snapshot malformed", [&] { return store().editor_snapshot("nope").error(); }, malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.error) << c.name;
  EXPECT_EQ(state(), before);
}

// The plain update must move the time and the revision just as a patch does, although it returns
// no copy to check them on.
TEST_F(EditTest, UpdateOfALiveCopy) {
  create_text(1, "old");
  const auto rev = column(item_id(1), "rev");
  clock_->set(1'800'000'000'000);
  ASSERT_TRUE(store().update_item(item_id(1), "new"));
  EXPECT_EQ(column(item_id(1), "text"), "new");
  EXPECT_EQ(column(item_id(1), "updated_at"), "1800000000000");
  EXPECT_NE(column(item_id(1), "rev"), rev);
}

// Every operation that changes or hands out a copy asks about its collection.
TEST_F(EditTest, CollectionWriteCheckOfEveryOperation) {
  collection("colViewer____________", "viewer");
  collection("colEditor____________", "editor");
  // The role is viewer on purpose. A live collection with it would refuse the edit, so success
  // shows that the deletion outweighs the role.
  collection("colGone______________", "viewer", true);
  struct Op {
    const char* name;
    std::function<StoreResult<void>(SqliteItemStore&, const model::Item&)> call;
  };
  // Keeps the error and drops the value, so results of different types fit one table. An
  // enrichment that answers false would also count as success here.
  auto ok = [](auto r) -> StoreResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Op ops[] = {
      {"update", [&](SqliteItemStore& s, const model::Item& i) { return s.update_item(i.id, "n"); }},
      {"patch", [&](SqliteItemStore& s, const model::Item& i) { return ok(s.patch_item(i.id, "n")); }},
      {"snapshot", [&](SqliteItemStore& s, const model::Item& i) { return ok(s.editor_snapshot(i.id)); }},
      {"enrich",
       [&](SqliteItemStore& s, const model::Item& i) {
         // Time and text are taken from the copy itself so that the enrichment is not stale, and
         // the tag gives it something to change.
         return ok(s.apply_ai_enrichment(
             {i.id, time::format_iso(i.updated_at), i.text, std::nullopt, std::nullopt, {"t"}}));
       }},
  };
  struct Place {
    const char* collection;
    std::optional<StoreError> error;
  };
  const Place places[] = {
      {"colViewer____________", StoreError::invalid(403, "Collection is read-only")},
      {"colEditor____________", std::nullopt},
      {"colGone______________", std::nullopt},  // a deleted collection's copies count as default
      {"colNoRow_____________", StoreError::invalid(404, "Collection not found")},
  };
  int n = 0;
  for (const auto& op : ops) {
    for (const auto& where : places) {
      // Each pair of operation and collection gets its own copy, numbered 1 to 16, so an earlier
      // edit cannot influence a later check.
      auto item = create_text(++n, "text");
      // The copy is created first and moved afterwards, so the collection rule is met by the
      // operation under test and not by the creation.
      place(item.id, where.collection);
      const std::string before = state();
      auto r = op.call(store(), item);
      if (where.error) {
        ASSERT_FALSE(r) << op.name << " in " << where.collection;
        EXPECT_EQ(r.error(), *where.error) << op.name << " in " << where.collection;
        // A refusal must leave nothing behind, neither text nor tag nor revision.
        EXPECT_EQ(state(), before) << op.name << " in " << where.collection;
      } else {
        EXPECT_TRUE(r) << op.name << " in " << where.collection;
      }
    }
  }
}

// The account an editor was opened under must still be the bound one when it saves, and having had
// no account counts as a value of its own. The text moves from "text" to "a" to "b", and each save
// names the text before it.
TEST_F(EditTest, EditorAccountBinding) {
  create_text(1, "text");
  // Opened while no account was bound.
  EXPECT_TRUE(store().patch_editor_item(item_id(1), "a", "text", std::nullopt));
  bind_account("A");
  const StoreError changed = StoreError::invalid(410, "The editor account changed");
  // The expected text "a" is right, so only the account can cause this refusal: the editor was
  // opened with none and A is bound now.
  EXPECT_EQ(store().patch_editor_item(item_id(1), "b", "a", std::nullopt).error(), changed);
  // Opened under A.
  EXPECT_TRUE(store().patch_editor_item(item_id(1), "b", "a", "A"));
  bind_account("B");
  const std::string before = state();
  EXPECT_EQ(store().patch_editor_item(item_id(1), "c", "b", "A").error(), changed);
  // The account is checked before the id.
  EXPECT_EQ(store().patch_editor_item("bad", "c", "b", "A").error(), changed);
  EXPECT_EQ(state(), before);
  // The editor's expected text is compared too.
  EXPECT_EQ(store().patch_editor_item(item_id(1), "c", "stale", "B").error().status(), 409);
}

TEST_F(EditTest, EditorSnapshot) {
  create_text(1, "text");
  tag(item_id(1), "x");
  // Without an id the snapshot carries only the account, and an unbound account is an empty value,
  // not an error.
  auto none = store().editor_snapshot(std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->bound_account);
  EXPECT_FALSE(none->item);

  bind_account("acct");
  auto account_only = store().editor_snapshot(std::nullopt);
  ASSERT_TRUE(account_only);
  EXPECT_EQ(account_only->bound_account, "acct");
  EXPECT_FALSE(account_only->item);

  auto with_item = store().editor_snapshot(item_id(1));
  ASSERT_TRUE(with_item) << with_item.error();
  EXPECT_EQ(with_item->bound_account, "acct");
  // The snapshot's copy is the same as a normal read, with its tag, so the editor can later send
  // its text back as the expected one.
  EXPECT_EQ(with_item->item, store().get_item(item_id(1)).value());
}

TEST_F(EditTest, PatchReclassifiesTheNewText) {
  // The classifier answers by exact text. Anything not entered in the table gets no decision.
  table_->table.insert_or_assign("https://example.com", Classification{ItemType::Link, std::nullopt});
  table_->table.insert_or_assign("fn main() {}", Classification{ItemType::Code, "rust"});
  NewItem item = text_item(item_id(1), "plain");
  // Starts with a type and sub-type set, so the edits have old values to replace.
  item.content_type = "text";
  item.sub_type = "markdown";
  item.files = std::vector<model::ItemFile>{{"a.txt", std::nullopt, 1, "asset-a"},
                                            {"b.txt", std::nullopt, 2, "asset-b"}};
  create(std::move(item));
  struct Case {
    const char* text;
    std::optional<std::string> type, sub_type;
  };
  // The order matters: the last case follows "code" and "rust", so finding both columns empty
  // proves that no decision clears the old type instead of keeping it.
  const Case cases[] = {
      {"https://example.com", "link", std::nullopt},
      {"fn main() {}", "code", "rust"},
      {"no decision", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Drops calls recorded by the creation or the previous case, leaving exactly one to compare.
    table_->calls.clear();
    ASSERT_TRUE(store().patch_item(item_id(1), c.text)) << c.text;
    EXPECT_EQ(column(item_id(1), "content_type"), c.type) << c.text;
    EXPECT_EQ(column(item_id(1), "sub_type"), c.sub_type) << c.text;
    // The new text, no image and the stored file count.
    EXPECT_EQ(table_->calls, (std::vector<ClassifyCall>{{c.text, std::nullopt, 2}})) << c.text;
  }
}

// A stored file list that does not parse must stop the edit with a Json error. Treating it as an
// empty list would hand the classifier a wrong file count.
TEST_F(EditTest, UnreadableFileListFailsTheEdit) {
  create_text(1, "text");
  // Valid JSON (the index reads it) but not a file list.
  exec(conn(), "UPDATE items SET files_json = '[{\"name\":1}]'");
  const std::string before = state();
  auto r = store().patch_item(item_id(1), "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Json);
  EXPECT_EQ(state(), before);
}

TEST_F(EditTest, RichCopyKeepsItsType) {
  // This text would become a link on an ordinary copy, so an unchanged type shows that rich copies
  // are exempt.
  table_->table.insert_or_assign("https://example.com", Classification{ItemType::Link, std::nullopt});
  create_text(1, "<b>x</b>");
  make_rich(item_id(1));
  table_->calls.clear();
  ASSERT_TRUE(store().patch_item(item_id(1), "https://example.com"));
  EXPECT_EQ(column(item_id(1), "content_type"), "rich_content");
  EXPECT_EQ(column(item_id(1), "sub_type"), "html");
  // The classifier is not even asked, as opposed to being asked and overruled.
  EXPECT_TRUE(table_->calls.empty());
}

class NoClassifierEditTest : public WriteFixture {
 protected:
  // The false turns off the classifier for this fixture. It derives from WriteFixture directly, so
  // the helpers of EditTest are not available and the rich copy below is made with its own SQL.
  NoClassifierEditTest() : WriteFixture(false) {}
};

// With nothing to classify the new text, the type is kept, but the sub-type described the old text
// and is cleared: "code" stays and "python" goes. A rich copy keeps both.
TEST_F(NoClassifierEditTest, TypeStaysAndSubTypeGoesExceptForRichCopies) {
  NewItem item = text_item(item_id(1), "plain");
  item.content_type = "code";
  item.sub_type = "python";
  create(std::move(item));
  ASSERT_TRUE(store().patch_item(item_id(1), "changed"));
  EXPECT_EQ(column(item_id(1), "content_type"), "code");
  EXPECT_EQ(column(item_id(1), "sub_type"), std::nullopt);

  create_text(2, "<b>x</b>");
  run_bound("UPDATE items SET content_type = 'rich_content', sub_type = 'html', rich_content = '{}' "
            "WHERE id = ?1",
            {item_id(2)});
  // Uses update_item where the first half used patch_item, so both ways of editing are covered
  // without a classifier.
  ASSERT_TRUE(store().update_item(item_id(2), "changed"));
  EXPECT_EQ(column(item_id(2), "content_type"), "rich_content");
  EXPECT_EQ(column(item_id(2), "sub_type"), "html");
}

// ---------------------------------------------------------------------------
// AI enrichment.

class EnrichTest : public EditTest {
 protected:
  // Builds an enrichment that matches the copy's current time and text but suggests nothing. Tests
  // then fill in or falsify single fields, so a result can be traced to that field.
  AiEnrichment of(const model::Item& item) {
    return {item.id, time::format_iso(item.updated_at), item.text, std::nullopt, std::nullopt, {}};
  }
};

// Copy 9 does not exist, yet the faulty arguments are reported, so they are checked before the
// copy is looked up. Tag count and language come before tag names: six tags with an empty one give
// "Invalid AI enrichment", not the naming error.
TEST_F(EnrichTest, ArgumentChecksComeFirst) {
  const StoreError invalid = StoreError::invalid(400, "Invalid AI enrichment");
  const StoreError unnamed = StoreError::invalid(400, "A tag needs a name");
  auto with = [](std::vector<std::string> tags, std::optional<std::string> language) {
    return AiEnrichment{item_id(9), "2023-01-01T00:00:00.000Z", std::nullopt, std::nullopt,
                        std::move(language), std::move(tags)};
  };
  struct Case {
    const char* name;
    AiEnrichment e;
    StoreError error;
  };
  const Case cases[] = {
      {"six tags", with({"a", "b", "c", "d", "e", "f"}, std::nullopt), invalid},
      {"six tags, one empty", with({"a", "b", "c", "d", "e", ""}, std::nullopt), invalid},
      {"33-byte language", with({}, std::string(33, 'a')), invalid},
      {"language with a space", with({}, "c sharp"), invalid},
      {"empty language", with({}, ""), invalid},
      {"bad language before empty tag", with({""}, "é"), invalid},
      {"empty tag on a missing copy", with({"ok", ""}, "c++"), unnamed},
  };
  for (const auto& c : cases) EXPECT_EQ(store().apply_ai_enrichment(c.e).error(), c.error) << c.name;
  // A 32-byte language passes the check, one byte below the refused 33. The missing copy then
  // gives false, not the 404 of the other edits.
  EXPECT_EQ(store().apply_ai_enrichment(with({"a"}, std::string(32, 'Z'))), false);
}

// An enrichment applies only if both the expected time and the expected text still match. A
// mismatch is an ordinary outcome, reported as false and not as an error. Each attempt carries a
// new tag, so it would have changed something had it been accepted.
TEST_F(EnrichTest, StaleCopyChangesNothing) {
  auto item = create_text(1, "text");
  const std::string before = state();
  auto late = of(item);
  // One millisecond of difference is enough to make the enrichment stale.
  late.expected_updated_at = time::format_iso(item.updated_at + 1);
  late.tags = {"new"};
  late.language = "python";
  EXPECT_EQ(store().apply_ai_enrichment(late), false);
  auto other_text = of(item);
  other_text.expected_text = "texts";
  other_text.tags = {"new"};
  EXPECT_EQ(store().apply_ai_enrichment(other_text), false);
  auto no_text = of(item);
  // Leaving out the expected text does not switch the comparison off, unlike in patch_item. It
  // means that the copy should have no text, which is untrue here.
  no_text.expected_text.reset();
  no_text.tags = {"new"};
  EXPECT_EQ(store().apply_ai_enrichment(no_text), false);
  EXPECT_EQ(state(), before);
}

TEST_F(EnrichTest, TagsCountOnlyWhenNewToTheCopy) {
  auto item = create_text(1, "text");
  tag(item.id, "old");
  const std::string before = state();
  auto same = of(item);
  // Repeated and already present tags add nothing, so the result is false and no revision is used
  // up.
  same.tags = {"old", "old"};
  EXPECT_EQ(store().apply_ai_enrichment(same), false);
  EXPECT_EQ(state(), before);

  const auto counter = rev_counter();
  const auto rev = column(item.id, "rev");
  auto fresh = of(item);
  fresh.tags = {"old", "new"};
  // One new tag among known ones is enough for true.
  EXPECT_EQ(store().apply_ai_enrichment(fresh), true);
  EXPECT_EQ(store().item_tags(item.id).value(), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(rev_counter(), counter + 1);  // one revision for the whole enrichment
  EXPECT_NE(column(item.id, "rev"), rev);
  // Enrichment leaves the edit time alone; only the revision tells that the copy changed.
  EXPECT_EQ(column(item.id, "updated_at"), std::to_string(item.updated_at));
  EXPECT_EQ(query_int(conn(), "SELECT created_at FROM tags WHERE name = 'new'"), clock_->now_ms());
}

TEST_F(EnrichTest, LanguageFencesPlainText) {
  NewItem plain = text_item(item_id(1), "print(1)");
  plain.content_type = "text";
  plain.sub_type = "markdown";
  auto item = create(std::move(plain));
  const auto rev = column(item.id, "rev");
  auto e = of(item);
  e.language = "python";
  e.content_type = ItemType::Link;  // ignored beside a language
  EXPECT_EQ(store().apply_ai_enrichment(e), true);
  // The text is wrapped in a fence line naming the language and a closing fence line, with a
  // newline on either side of the original text.
  EXPECT_EQ(column(item.id, "text"), "```python\nprint(1)\n```");
  EXPECT_EQ(column(item.id, "content_type"), "code");
  // The old "markdown" is cleared and not replaced by "python", since the language is now named in
  // the fence.
  EXPECT_EQ(column(item.id, "sub_type"), std::nullopt);
  EXPECT_EQ(column(item.id, "updated_at"), std::to_string(item.updated_at));
  EXPECT_NE(column(item.id, "rev"), rev);
}

// Fencing would damage rich text, so the language goes into its own column while text and type
// stay.
TEST_F(EnrichTest, LanguageOnARichCopy) {
  auto item = create_text(1, "<b>x</b>");
  make_rich(item.id);
  auto e = of(item);
  e.language = "html";
  e.content_type = ItemType::Code;
  EXPECT_EQ(store().apply_ai_enrichment(e), true);
  EXPECT_EQ(column(item.id, "code_language"), "html");
  EXPECT_EQ(column(item.id, "text"), "<b>x</b>");
  EXPECT_EQ(column(item.id, "content_type"), "rich_content");
  const std::string before = state();
  // The time and text still match after the first run, so this is not a stale copy: false comes
  // from the language already being stored.
  EXPECT_EQ(store().apply_ai_enrichment(e), false);
  EXPECT_EQ(state(), before);
}

TEST_F(EnrichTest, FenceOverTheLimitIsSkippedButTagsApply) {
  // Fencing with "py" adds 10 bytes, 6 for the opening line with its newline and 4 for the closing
  // one. From 524,280 bytes that gives 524,290, two over the limit.
  auto item = create_text(1, std::string(kLimit - 8, 'x'));
  auto e = of(item);
  e.language = "py";
  e.tags = {"big"};
  // Skipping the fence is not a failure. The new tag is still stored, and that alone makes the
  // result true.
  EXPECT_EQ(store().apply_ai_enrichment(e), true);
  EXPECT_EQ(column(item.id, "text")->size(), kLimit - 8);
  EXPECT_EQ(store().item_tags(item.id).value(), std::vector<std::string>{"big"});
}

// A suggested type only fills a gap. One already on the copy wins, even over a differing
// suggestion, and the enrichment then reports that nothing changed.
TEST_F(EnrichTest, TypeAloneIsSetOnlyWhenNone) {
  auto untyped = create_text(1, "text");  // the table classifier gives no decision
  ASSERT_FALSE(untyped.content_type);
  NewItem typed_item = text_item(item_id(2), "text");
  typed_item.content_type = "text";
  auto typed = create(std::move(typed_item));
  auto e = of(untyped);
  e.content_type = ItemType::Link;
  EXPECT_EQ(store().apply_ai_enrichment(e), true);
  EXPECT_EQ(column(untyped.id, "content_type"), "link");
  auto t = of(typed);
  t.content_type = ItemType::Link;
  EXPECT_EQ(store().apply_ai_enrichment(t), false);
  EXPECT_EQ(column(typed.id, "content_type"), "text");
}

}  // namespace
}  // namespace tandrill::store::testing
