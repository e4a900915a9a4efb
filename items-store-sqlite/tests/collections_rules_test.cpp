// Address and member rules, and how a stored collection row becomes the
// front end's record.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tandrill/store/collections.hpp"
#include "write_support.hpp"

namespace tandrill::store {
namespace {

using model::CollectionMember;
using testing::exec;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Each limit is tried from both sides: a local part of 64 bytes passes and 65 fails, a domain
// label of 63 passes and 64 fails, a whole address of 254 passes and 255 fails. The 255-byte
// address grows only its last label, from 61 to 62, so no other limit can explain the refusal.
TEST(NormalizeEmail, Table) {
  const std::string local64 = repeat('a', 64);
  // 254 bytes: 64 + "@" + 63 + "." + 63 + "." + 61
  const std::string addr254 = local64 + "@" + repeat('b', 63) + "." + repeat('c', 63) + "." + repeat('d', 61);
  struct Case {
    std::string input;
    std::optional<std::string> want;  // none: "Invalid collection email"
  } cases[] = {
      {"  Ann.Lee+x@Example.COM \t", "ann.lee+x@example.com"},
      {"\u00a0a@b\u2028", "a@b"},  // ECMAScript white space and line terminators
      {"a_b@localhost", "a_b@localhost"},
      {"a@b.", std::nullopt},
      {"a@b@c", std::nullopt},
      {"a@", std::nullopt},
      {"@b", std::nullopt},
      {"ab", std::nullopt},
      {"", std::nullopt},
      {".a@b", std::nullopt},
      {"a.@b", std::nullopt},
      {"a..b@c", std::nullopt},
      {"a.b@c", "a.b@c"},
      {local64 + "@b", local64 + "@b"},
      {repeat('a', 65) + "@b", std::nullopt},
      {addr254, addr254},
      {addr254 + "d", std::nullopt},
      {"a@" + repeat('b', 63), "a@" + repeat('b', 63)},
      {"a@" + repeat('b', 64), std::nullopt},
      {"a@-b.c", std::nullopt},
      {"a@b-.c", std::nullopt},
      {"a@b-c.d", "a@b-c.d"},
      {"a@b_c", std::nullopt},
      {"\xc3\xa9@b", std::nullopt},
      {"a@\xc3\xa9", std::nullopt},
      {"a b@c", std::nullopt},
      {"a@b..c", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalize_email(c.input);
    if (c.want) {
      // GoogleTest evaluates the streamed text only when the assertion fails, so got.error() is
      // not read while got holds a value.
      ASSERT_TRUE(got) << c.input << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.input << " gave " << *got;
      EXPECT_EQ(got.error(), StoreError::invalid(400, "Invalid collection email")) << c.input;
    }
  }
}

TEST(CheckedMembers, Table) {
  const std::vector<CollectionMember> valid = {{" Bo@X.org", "editor"}, {"cy@x.org", "viewer"}};
  struct Case {
    const char* what;
    std::string visibility;
    std::vector<CollectionMember> members;
    std::optional<std::string> owner;
    std::optional<std::vector<CollectionMember>> want;  // none: the error below
    const char* error;
  } cases[] = {
      {"shared keeps input order, normalised", "shared", valid, " Ann@X.org",
       std::vector<CollectionMember>{{"bo@x.org", "editor"}, {"cy@x.org", "viewer"}}, nullptr},
      {"private stores none", "private", valid, std::nullopt, std::vector<CollectionMember>{}, nullptr},
      {"repeat by case and spaces", "shared", {{"bo@x.org", "editor"}, {" BO@x.org ", "viewer"}},
       std::nullopt, std::nullopt, "Invalid collection members"},
      {"private still checks", "private", {{"bo@x.org", "editor"}, {"Bo@x.org", "viewer"}},
       std::nullopt, std::nullopt, "Invalid collection members"},
      {"member is the owner", "shared", {{" ANN@x.org", "viewer"}}, "ann@X.org", std::nullopt,
       "Invalid collection members"},
      {"role compared exactly", "shared", {{"bo@x.org", "Editor"}}, std::nullopt, std::nullopt,
       "Invalid collection members"},
      {"owner is never a member role", "shared", {{"bo@x.org", "owner"}}, std::nullopt, std::nullopt,
       "Invalid collection members"},
      {"bad member address", "shared", {{"bo@x.", "editor"}}, std::nullopt, std::nullopt,
       "Invalid collection email"},
      {"bad owner address", "shared", {}, "owner", std::nullopt, "Invalid collection email"},
      {"visibility compared exactly", "Private", {}, std::nullopt, std::nullopt, "Invalid visibility"},
      {"visibility checked before members", "", {{"bad", "x"}}, std::nullopt, std::nullopt,
       "Invalid visibility"},
  };
  for (const auto& c : cases) {
    auto got = checked_members(c.visibility, c.members, c.owner);
    if (c.want) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), StoreError::invalid(400, c.error)) << c.what;
    }
  }
}

// Sends a planted row through find_collection and then to_collection, so a case may fail either
// while the row is read or while it is converted.
class CollectionRowTest : public testing::WriteFixture {
 protected:
  // Plants one row with the given column texts (SQL literals) and reads it back.
  StoreResult<model::Collection> convert(const std::string& columns, const std::string& values) {
    // The cases share the id 'c', so the previous row has to go before the next is planted.
    exec(conn(), "DELETE FROM collections");
    // The arguments are pasted behind the fixed columns and values, which is why a non-empty one
    // starts with a comma. Columns left out take the table's default or NULL.
    exec(conn(), "INSERT INTO collections (id, name, created_at, updated_at, rev" + columns +
                     ") VALUES ('c', 'n', 10, 20, 'r'" + values + ")");
    auto row = find_collection(conn(), "c");
    if (!row) return std::unexpected(row.error());
    // A missing row means the setup is broken, so it throws instead of returning an error that a
    // case might take for its expected one.
    if (!*row) throw std::runtime_error("no row");
    return to_collection(**row);
  }
};

// A stored can_manage of 5 reads as true and 0 as false. When the column or the icon is not given,
// its key is left out of the JSON, while a missing owner is written as null.
TEST_F(CollectionRowTest, ConversionTable) {
  struct Case {
    const char* columns;
    const char* values;
    const char* want;  // the JSON, or the error display
  } cases[] = {
      {"", "",
       R"({"id":"c","name":"n","color":"violet","ownerId":null,"ownerEmail":null,"visibility":"private",)"
       R"("role":"owner","members":[],"createdAt":10,"updatedAt":20})"},
      {", color, icon, can_manage", ", 'teal', 'book-open', 0",
       R"({"id":"c","name":"n","color":"teal","icon":"book-open","ownerId":null,"ownerEmail":null,)"
       R"("visibility":"private","role":"owner","canManage":false,"members":[],"createdAt":10,"updatedAt":20})"},
      {", can_manage, role, owner_id, owner_email", ", 5, 'viewer', 'u1', 'a@b'",
       R"({"id":"c","name":"n","color":"violet","ownerId":"u1","ownerEmail":"a@b","visibility":"private",)"
       R"("role":"viewer","canManage":true,"members":[],"createdAt":10,"updatedAt":20})"},
      {", color", ", 'Blue'", "corrupt store: unknown collection color Blue"},
      {", members_json", ", '[{'", nullptr},
      {", audience_json", ", 'nope'", nullptr},
  };
  for (const auto& c : cases) {
    auto got = convert(c.columns, c.values);
    // A wanted text starting with "{" means success. Other text is the exact display of the error,
    // and null means a JSON error, of which only the kind and the prefix are compared.
    if (c.want && std::string_view(c.want).starts_with("{")) {
      ASSERT_TRUE(got) << c.columns << ": " << got.error();
      EXPECT_EQ(model::collection_to_json(*got), c.want) << c.columns;
    } else {
      ASSERT_FALSE(got) << c.columns;
      if (c.want) {
        EXPECT_EQ(got.error().display(), c.want);
      } else {
        EXPECT_EQ(got.error().kind(), StoreError::Kind::Json) << c.columns;
        EXPECT_TRUE(got.error().display().starts_with("json error: ")) << got.error();
      }
      // Bad stored data carries no status, unlike the refusals made with StoreError::invalid.
      EXPECT_EQ(got.error().status(), std::nullopt);
    }
  }
}

TEST_F(CollectionRowTest, AnUnknownIconWordIsCorrupt) {
  // The column's check keeps such a word out of a normal file; sync may
  // still hand one over, so the word check stands alone.
  auto icon = icon_of(std::string("rocket"));
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().display(), "corrupt store: unknown collection icon rocket");
  // No icon is a valid state: the call succeeds and holds an empty optional, which is not the same
  // as failing.
  auto none = icon_of(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto heart = icon_of(std::string("heart"));
  // The first test is for success and the second for a value; both must hold before the double
  // dereference below.
  ASSERT_TRUE(heart && heart->has_value());
  EXPECT_EQ(**heart, model::CollectionIcon::Heart);
}

TEST_F(CollectionRowTest, AColumnOfTheWrongTypeIsAStorageError) {
  // convert plants the number 10 as created_at, so a trigger swaps it for text right after the
  // insert. SQLite keeps text in the column when it cannot be turned into a number.
  exec(conn(), "CREATE TRIGGER soon AFTER INSERT ON collections BEGIN "
               "UPDATE collections SET created_at = 'soon' WHERE id = NEW.id; END");
  auto got = convert("", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), StoreError::Kind::Storage);
  // The text names the column by position as well as by name, so moving created_at within the
  // columns read would change it.
  EXPECT_EQ(got.error().message(), "invalid column type Text at index 3 (created_at), expected Integer");
}

}  // namespace
}  // namespace tandrill::store
