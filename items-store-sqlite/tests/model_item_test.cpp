/*
 * Checks how an item and its parts become JSON and are read back. The writer tests compare whole
 * reply strings, so member order, escapes, nulls and the time format all count. The reader tests
 * feed in good and bad JSON, as text or as a parsed value, and compare the error message word for
 * word. The last test stores file records in a database and reads them through SQL, which ties the
 * writer's output to the search document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrill/store/model.hpp"
#include "test_support.hpp"

namespace tandrill::model {
namespace {

using json::Value;

// Text that does not parse is recorded as a failure without stopping the test; the caller gets a
// null value, so later checks may fail too.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  const Value v = parse(text);
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  return keys;
}

Item full_item() {
  Item item;
  item.id = "AAAAAAAAAAAAAAAAAAAAA";
  item.source = "clipboard";
  item.text = "say \"hi\"\\ \x01\n/ é \xE2\x80\xA8 \xF0\x9F\x98\x80";
  item.image = "asset:img1";
  item.created_at = 0;
  // Milliseconds since 1970: 1,700,000,000 seconds are 2023-11-14T22:13:20Z, and the remaining 123
  // become the fraction. The created_at of 0 still gets .000.
  item.updated_at = 1'700'000'000'123;
  item.derivation_kind = "translated_text";
  item.source_item_id = "BBBBBBBBBBBBBBBBBBBBB";
  item.source_language = "en";
  item.target_language = "de";
  item.content_type = ItemType::RichContent;
  item.sub_type = "html";
  item.source_app = SourceApp{"com.x", "X", std::nullopt};
  ItemSource src;
  // The two empty optionals are left out of the written entry, unlike the app's missing icon,
  // which is written as null.
  src.path = {{"app", "com.x", std::nullopt, std::nullopt}};
  item.item_source = src;
  item.files = std::vector<ItemFile>{{"a.txt", "text/plain", 12, "as1"}};
  item.rich_content = parse(R"({"z":1,"a":[true,1.5]})");
  // Given out of order to show the sorting by bytes: B is 0x42, a is 0x61, b is 0x62 and é starts
  // with 0xC3.
  item.asset_keys = AssetKeys{{"b", "2"}, {"B", "1"}, {"\xC3\xA9", "3"}, {"a", "0"}};
  item.collection_id = "default";
  item.contributor_email = "me@example.com";
  item.tags = {"t1", "t2"};
  return item;
}

TEST(ItemWriter, FullItemInMemberOrder) {
  const std::string text = item_reply(full_item());
  // The text and assetKeys pieces are ordinary literals, because a raw string would keep \xE2 as
  // four typed characters instead of one byte. The userId is not a value that full_item sets.
  EXPECT_EQ(text,
            R"({"id":"AAAAAAAAAAAAAAAAAAAAA","userId":"local","source":"clipboard",)"
            "\"text\":\"say \\\"hi\\\"\\\\ \\u0001\\n/ é \xE2\x80\xA8 \xF0\x9F\x98\x80\","
            R"("image":"asset:img1","createdAt":"1970-01-01T00:00:00.000Z",)"
            R"("updatedAt":"2023-11-14T22:13:20.123Z","derivationKind":"translated_text",)"
            R"("sourceItemId":"BBBBBBBBBBBBBBBBBBBBB","sourceLanguage":"en","targetLanguage":"de",)"
            R"("contentType":"rich_content","subType":"html",)"
            R"("sourceApp":{"id":"com.x","name":"X","iconPng":null},)"
            R"("itemSource":{"version":1,"basis":"declared","path":[{"kind":"app","id":"com.x"}]},)"
            R"("files":[{"name":"a.txt","mimeType":"text/plain","byteLength":12,"assetId":"as1"}],)"
            R"("richContent":{"z":1,"a":[true,1.5]},)"
            "\"assetKeys\":{\"B\":\"1\",\"a\":\"0\",\"b\":\"2\",\"\xC3\xA9\":\"3\"},"
            R"("collectionId":"default","contributorEmail":"me@example.com","tags":["t1","t2"]})");
  EXPECT_EQ(keys_of(text).size(), 21u);
}

TEST(ItemWriter, EmptyItemHasTwentyMembersWithNulls) {
  Item item;
  item.id = "AAAAAAAAAAAAAAAAAAAAA";
  item.source = "manual";
  const std::string text = item_reply(item);
  EXPECT_EQ(text,
            R"({"id":"AAAAAAAAAAAAAAAAAAAAA","userId":"local","source":"manual","text":null,)"
            R"("image":null,"createdAt":"1970-01-01T00:00:00.000Z",)"
            R"("updatedAt":"1970-01-01T00:00:00.000Z","derivationKind":null,"sourceItemId":null,)"
            R"("sourceLanguage":null,"targetLanguage":null,"contentType":null,"subType":null,)"
            R"("sourceApp":null,"itemSource":null,"files":null,"richContent":null,)"
            R"("collectionId":"default","contributorEmail":null,"tags":[]})");
  const auto keys = keys_of(text);
  EXPECT_EQ(keys.size(), 20u);
  // Other unset members are written as null, but assetKeys is left out altogether, hence 20
  // members here and 21 above.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "assetKeys"), 0);

  // A present but empty container differs from an absent one: files changes from null to [], and
  // assetKeys now appears as {}.
  item.asset_keys = AssetKeys{};
  item.files = std::vector<ItemFile>{};
  const std::string with_empty = item_reply(item);
  EXPECT_NE(with_empty.find(R"("files":[],)"), std::string::npos);
  EXPECT_NE(with_empty.find(R"("richContent":null,"assetKeys":{},"collectionId")"),
            std::string::npos);
}

TEST(ItemWriter, Pages) {
  EXPECT_EQ(items_page_reply(ItemsPage{}),
            R"({"items":[],"nextCursor":null,"totalCount":null,"pagesCount":null})");
  ItemsPage page;
  Item a;
  a.id = "a";
  a.source = "s";
  page.items = {a, a};
  page.next_cursor = "cur";
  // The total exceeds the two items on the page and is written unchanged. A page count of 0 stays
  // 0; null stands for an unset one.
  page.total_count = 7;
  page.pages_count = 0;
  const std::string one = item_reply(a);
  EXPECT_EQ(items_page_reply(page), R"({"items":[)" + one + "," + one +
                                        R"(],"nextCursor":"cur","totalCount":7,"pagesCount":0})");
}

TEST(AssetKeysColumn, StoredTextInKeyByteOrder) {
  const AssetKeys keys = {{"\xC3\xA9", "e"}, {"b", "x\"y"}, {"B", "z"}};
  const std::string text = asset_keys_to_json(keys);
  EXPECT_EQ(text, "{\"B\":\"z\",\"b\":\"x\\\"y\",\"\xC3\xA9\":\"e\"}");
  auto back = asset_keys_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, keys);
  EXPECT_EQ(asset_keys_to_json({}), "{}");
  // Column 9 is the last letter of null: a wrong scalar is reported at its end. A wrong container
  // is reported where it opens, so the list below gives column 1.
  EXPECT_EQ(asset_keys_from_json(R"({"a":null})").error().to_string(),
            "invalid type: null, expected a string at line 1 column 9");
  EXPECT_EQ(asset_keys_from_json("[]").error().to_string(),
            "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(ItemFileWriter, StoredFormIsTheFormInsideItem) {
  const std::vector<ItemFile> files = {{"a", std::nullopt, 0, "x"},
                                       {"b\"", "m", 18446744073709551615u, "y"}};
  EXPECT_EQ(item_files_to_json(files),
            R"([{"name":"a","mimeType":null,"byteLength":0,"assetId":"x"},)"
            R"({"name":"b\"","mimeType":"m","byteLength":18446744073709551615,"assetId":"y"}])");
  EXPECT_EQ(item_files_to_json({}), "[]");
  EXPECT_EQ(source_app_to_json({"i", "n", "data:image/png;base64,iVBORw0KGgo="}),
            R"({"id":"i","name":"n","iconPng":"data:image/png;base64,iVBORw0KGgo="})");
}

// One row per failure and acceptance rule of the copy records' readers.
TEST(CopyRecordReaders, Table) {
  // The Value readers take JSON that is already parsed and give no position; the Text readers
  // parse it themselves and add line and column. One mistake can even get two messages: a fifth
  // element in a file's array is "expected fewer elements in array" from a value, but "trailing
  // characters" from text.
  enum class Reader { FileValue, FilesText, AppValue, AppText, TypeValue };
  struct Case {
    Reader reader;
    const char* json;
    const char* error;  // empty: reads
  };
  // An object may omit mimeType or iconPng and may hold unknown fields, but a known field must not
  // repeat. The array form must be complete, even where an element is null. Sizes must be
  // integers: 1e2 reads as 100.0 and is refused. With several fields missing the first is named,
  // so {"assetId":"a"} reports name. A type is a word, or an object with that word as its single
  // key and null as the value.
  const Case cases[] = {
      {Reader::FileValue, R"({"byteLength":1,"assetId":"a"})", "missing field `name`"},
      {Reader::FileValue, R"({"assetId":"a"})", "missing field `name`"},
      {Reader::FilesText, R"([{"name":"a","name":"b","byteLength":1,"assetId":"a"}])",
       "duplicate field `name` at line 1 column 19"},
      {Reader::FileValue, R"(["f",null,12])",
       "invalid length 3, expected struct ItemFile with 4 elements"},
      {Reader::FilesText, R"([["f",null,12]])",
       "invalid length 3, expected struct ItemFile with 4 elements at line 1 column 14"},
      {Reader::FileValue, R"(["f",null,12,"a",1])",
       "invalid length 5, expected fewer elements in array"},
      {Reader::FilesText, R"([["f",null,12,"a",1]])", "trailing characters at line 1 column 19"},
      {Reader::FileValue, R"({"name":"f","byteLength":-1,"assetId":"a"})",
       "invalid value: integer `-1`, expected u64"},
      {Reader::FileValue, R"({"name":"f","byteLength":1.5,"assetId":"a"})",
       "invalid type: floating point `1.5`, expected u64"},
      {Reader::FileValue, R"({"name":"f","byteLength":1e2,"assetId":"a"})",
       "invalid type: floating point `100.0`, expected u64"},
      {Reader::FileValue, R"({"name":"f","byteLength":"1","assetId":"a"})",
       "invalid type: string \"1\", expected u64"},
      {Reader::FileValue, R"({"name":5,"byteLength":1,"assetId":"a"})",
       "invalid type: integer `5`, expected a string"},
      {Reader::FileValue, R"({"name":"f","mimeType":true,"byteLength":1,"assetId":"a"})",
       "invalid type: boolean `true`, expected a string"},
      {Reader::FileValue, R"("f")", "invalid type: string \"f\", expected struct ItemFile"},
      {Reader::FileValue, R"(["f",null,12,"a"])", ""},
      {Reader::FileValue, R"({"name":"f","byteLength":18446744073709551615,"assetId":"a"})", ""},
      {Reader::FileValue, R"({"name":"f","byteLength":12,"assetId":"a","extra":{"x":[1]}})", ""},
      {Reader::FilesText, R"({"name":"f","byteLength":12,"assetId":"a"})",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {Reader::FilesText, R"([{"name":"f","byteLength":12,"assetId":"a"}]x)",
       "trailing characters at line 1 column 45"},
      {Reader::FilesText, "[]\n x", "trailing characters at line 2 column 2"},
      {Reader::FilesText, "[] \t\r\n", ""},
      {Reader::AppValue, R"({"id":"i"})", "missing field `name`"},
      {Reader::AppValue, R"({"id":"i","name":"n"})", ""},
      {Reader::AppValue, R"({"id":"i","name":"n","iconPng":null})", ""},
      {Reader::AppValue, R"(["i","n"])", "invalid length 2, expected struct SourceApp with 3 elements"},
      {Reader::AppValue, R"(["i","n",null])", ""},
      {Reader::AppValue, R"(1)", "invalid type: integer `1`, expected struct SourceApp"},
      {Reader::AppText, R"({"id":"i","name":"n","id":"j"})",
       "duplicate field `id` at line 1 column 25"},
      {Reader::AppText, R"({"id":"i","name":"n"} {})", "trailing characters at line 1 column 23"},
      {Reader::TypeValue, R"("code")", ""},
      {Reader::TypeValue, R"({"code":null})", ""},
      {Reader::TypeValue, R"({"code":1})", "invalid type: integer `1`, expected unit"},
      {Reader::TypeValue, R"({})", "invalid value: map, expected map with a single key"},
      {Reader::TypeValue, R"({"code":null,"text":null})",
       "invalid value: map, expected map with a single key"},
      {Reader::TypeValue, R"("Text")",
       "unknown variant `Text`, expected one of `text`, `code`, `image`, `link`, `files`, "
       "`rich_content`"},
      {Reader::TypeValue, R"(3)", "invalid type: integer `3`, expected string or map"},
  };
  for (const Case& c : cases) {
    std::optional<json::Error> error;
    switch (c.reader) {
      case Reader::FileValue:
        // This reader takes a list, so the record is wrapped in brackets. Its errors carry no
        // position that the added bracket could shift.
        if (auto r = item_files_from_value(parse(std::string("[") + c.json + "]")); !r) {
          error = r.error();
        }
        break;
      case Reader::FilesText:
        if (auto r = item_files_from_json(c.json); !r) error = r.error();
        break;
      case Reader::AppValue:
        if (auto r = optional_source_app_from_value(parse(c.json)); !r) error = r.error();
        break;
      case Reader::AppText:
        if (auto r = source_app_from_json(c.json); !r) error = r.error();
        break;
      case Reader::TypeValue:
        if (auto r = item_type_from_value(parse(c.json)); !r) error = r.error();
        break;
    }
    if (*c.error == '\0') {
      // The message is evaluated only if the expectation fails, and then error holds a value.
      EXPECT_FALSE(error) << c.json << ": " << error->to_string();
    } else {
      // The next line dereferences error, so the test must stop here without one; the rows after
      // it are then not run.
      ASSERT_TRUE(error) << c.json;
      EXPECT_EQ(error->to_string(), c.error) << c.json;
    }
  }
}

TEST(CopyRecordReaders, ArrayFormEqualsObjectForm) {
  auto array = item_files_from_value(parse(R"([["f",null,12,"a"]])"));
  auto object = item_files_from_value(parse(R"([{"name":"f","byteLength":12,"assetId":"a","x":1}])"));
  ASSERT_TRUE(array && object);
  EXPECT_EQ(*array, *object);
  EXPECT_EQ(array->at(0), (ItemFile{"f", std::nullopt, 12, "a"}));
}

// Reading drops the difference between a missing icon and a null one, so the first text gains an
// iconPng when written back.
TEST(CopyRecordReaders, IconAbsentAndNullAreWrittenBackAsNull) {
  for (const char* text : {R"({"id":"i","name":"n"})", R"({"id":"i","name":"n","iconPng":null})"}) {
    auto app = source_app_from_json(text);
    ASSERT_TRUE(app) << text;
    EXPECT_FALSE(app->icon_png);
    EXPECT_EQ(source_app_to_json(*app), R"({"id":"i","name":"n","iconPng":null})");
  }
}

TEST(CopyRecordReaders, OptionalFormsTakeNullAsNone) {
  // Two layers are checked: the outer result says null was readable, the inner optional that it
  // held no list.
  auto files = optional_item_files_from_value(Value());
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->has_value());
  auto app = optional_source_app_from_value(Value());
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->has_value());
  // The plain list reader refuses null.
  EXPECT_EQ(item_files_from_value(Value()).error().message,
            "invalid type: null, expected a sequence");
}

TEST(ItemTypeWords, ParseIsExact) {
  for (std::string_view word : ItemType::kWords) {
    auto t = ItemType::parse(word);
    ASSERT_TRUE(t) << word;
    EXPECT_EQ(t->word(), word);
    auto v = item_type_from_value(Value(std::string(word)));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, *t);
  }
  // Nothing is trimmed, case is not folded, and a hyphen does not stand in for the underscore.
  for (std::string_view word : {"Text", " text", "text ", "rich-content", "", "TEXT"}) {
    EXPECT_FALSE(ItemType::parse(word)) << word;
  }
}

// The search document that the store indexes takes every file name out of
// the stored text: what the writer produces must be what SQL reads.
TEST(ItemFilesInTheStore, SearchDocumentFindsEveryFileName) {
  using namespace tandrill::store::testing;
  // Declared before the store and so destroyed after it, when the store is already gone.
  TempDir dir;
  auto store = open_store(dir / "tandrill.db");
  const std::vector<ItemFile> files = {
      {"report \"final\".pdf", "application/pdf", 10, "as1"},
      {"naïve — 日本語.txt", std::nullopt, 0, "as2"},
      {"back\\slash\tand tab.md", "text/markdown", 3, "as3"},
  };
  const std::string stored = item_files_to_json(files);
  {
    // The test writes to items alone and puts nothing in item_search_documents itself. The block
    // ends the statement before the queries below start.
    auto stmt = store::sql::Statement::prepare(
        store.connection(),
        "INSERT INTO items (id, source, files_json, created_at, updated_at, rev) "
        "VALUES ('AAAAAAAAAAAAAAAAAAAAA', 'clipboard', ?1, 1, 1, 'r')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, stored));
    ASSERT_TRUE(stmt->run());
  }
  const auto document = query_text(
      store.connection(),
      "SELECT document FROM item_search_documents WHERE item_id = 'AAAAAAAAAAAAAAAAAAAAA'");
  ASSERT_TRUE(document);
  for (const ItemFile& f : files) {
    // Looks for the unescaped name after a line break, so a document holding the JSON escapes of a
    // quote or tab would fail.
    EXPECT_NE(document->find("\n" + f.name), std::string::npos) << f.name;
    // The trigram index finds the copy by the name as well.
    auto stmt = store::sql::Statement::prepare(
        store.connection(), "SELECT count(*) FROM item_search WHERE document LIKE ?1");
    ASSERT_TRUE(stmt);
    // Six bytes give report, naïve (ï takes two) and back\s, so no character is cut and each
    // pattern has the three characters a trigram search needs. LIKE has no escape character by
    // default, so the backslash matches itself.
    ASSERT_TRUE(stmt->bind_text(1, "%" + f.name.substr(0, 6) + "%"));
    ASSERT_TRUE(stmt->step());
    // One, not three: a single item holds all the files, so each name finds the same row.
    EXPECT_EQ(stmt->column_int64(0), 1) << f.name;
  }
  const auto back_text =
      query_text(store.connection(), "SELECT files_json FROM items WHERE id = 'AAAAAAAAAAAAAAAAAAAAA'");
  ASSERT_TRUE(back_text);
  auto back = item_files_from_json(*back_text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, files);
}

}  // namespace
}  // namespace tandrill::model
