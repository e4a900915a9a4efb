#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tandrill/base/text.hpp"
#include "tandrill/base/url.hpp"

namespace url = tandrill::base::url;
namespace text = tandrill::base::text;

// Each row is what Node's `new URLSearchParams(s)` gave; see
// fixtures/make-form-cases.mjs.
TEST(FormUrlencoded, AgreesWithNodeOnTheFixture) {
  std::ifstream in(std::string(TANDRILL_TEST_DIR) + "/fixtures/form-cases.json");
  ASSERT_TRUE(in) << "fixture missing";
  const auto fixture = nlohmann::json::parse(in);
  const auto& rows = fixture.at("rows");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    std::u16string units;
    for (const auto& u : row.at("input")) units.push_back(static_cast<char16_t>(u.get<unsigned>()));
    const std::string input = text::to_utf8(units);
    SCOPED_TRACE(text::quoted(input));
    std::vector<url::FormPair> expected;
    for (const auto& p : row.at("pairs")) expected.push_back({p.at(0).get<std::string>(), p.at(1).get<std::string>()});
    const auto got = url::parse_form_urlencoded(input);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, expected[i].name) << i;
      EXPECT_EQ(got[i].value, expected[i].value) << i;
    }
  }
}

// What the fixture's UTF-16 inputs cannot carry: raw bytes that are not
// UTF-8 in the text itself (a URL's query keeps them percent-encoded, but the
// parser must not trust that), and a decoded NUL kept as a byte.
TEST(FormUrlencoded, RawInvalidBytesBecomeReplacementsAndNulSurvives) {
  const auto got = url::parse_form_urlencoded(std::string("a\xFF=\xC3(&b=%00x", 12));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "a\xEF\xBF\xBD");
  EXPECT_EQ(got[0].value, "\xEF\xBF\xBD(");
  EXPECT_EQ(got[1].name, "b");
  EXPECT_EQ(got[1].value, std::string("\0x", 2));
}
