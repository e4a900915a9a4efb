#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tandrill/base/text.hpp"
#include "tandrill/classify/classify.hpp"

namespace classify = tandrill::classify;
using classify::Content;
using classify::Kind;
using classify::Verdict;

namespace {

std::optional<Verdict> of_text(std::string_view text) {
  return classify::determine_item_type(Content{text, std::nullopt, 0});
}

const std::optional<Verdict> kNone = std::nullopt;
Verdict code(std::optional<std::string> language = std::nullopt) {
  return {Kind::Code, std::move(language)};
}
const Verdict kLink{Kind::Link, std::nullopt};

struct TextRow {
  std::string text;
  std::optional<Verdict> verdict;
};

void expect_rows(const std::vector<TextRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.size() > 200 ? row.text.substr(0, 200) + "..." : row.text);
    EXPECT_EQ(of_text(row.text), row.verdict);
  }
}

}  // namespace

TEST(DetermineItemType, CodeTable) {
  expect_rows({
      {R"({"a":1})", code()},
      {"[1,2]", kNone},
      {R"([{"a":1}])", code()},
      {"{}", kNone},
      {"[]", kNone},
      {R"({"a":[]})", code()},
      {R"({"a":1,})", kNone},
      {"{'a':1}", kNone},
      {R"({"a":01})", kNone},
      {"```abc\nx\n```", code("abc")},
      {"```a#b+c\nx\n```", code("a#b+c")},
      {"```a b\nx\n```", kNone},
      {"```\nx\n```", code()},
      {"<!DOCTYPE html>\n<html><body><p>Hi</p></body></html>", code()},
      {"<div>\nsome words and no closing tag", kNone},
      {"< div>text</div>", kNone},
  });
}

TEST(DetermineItemType, FencesAndMarkupAtTheirLimits) {
  const std::string long_language(90, 'x');
  expect_rows({
      // The fence is found within the first 80 and the last 8 units, after
      // the ECMAScript trim.
      {" \t```py\nprint(1)\n```\n\u3000", code("py")},
      {"```py\r\nprint(1)\r\n```", code("py")},
      {"```" + long_language + "\nx\n```", kNone},
      {"```py\nx\n``` ", code("py")},
      {"```py\nx\n```\nmore", kNone},
      {"```py\nx\n````", kNone},
      // The ECMAScript trim takes U+FEFF, so the copy is code; the fence
      // language trims only Unicode White_Space, which leaves U+FEFF, so it
      // finds no language.
      {"\ufeff```py\nx\n```", code()},
      // Markup needs both an opening and a closing tag in the first 16384
      // units.
      {"<?xml version=\"1.0\"?>\n<a/>", code()},
      {"<br/>", code()},
      {"<DIV class=\"x\">y</DIV>", code()},
      {"<a:b-c x='1'>y</a:b-c >", code()},
      {"<div>" + std::string(16384, 'x') + "</div>", kNone},
      {"<div>" + std::string(16000, 'x') + "</div>", code()},
      {"x <div></div>", kNone},
  });
}

TEST(DetermineItemType, LinkEdges) {
  const std::string path_2048 = "https://example.com/" + std::string(2048 - 20, 'a');
  ASSERT_EQ(path_2048.size(), 2048u);
  expect_rows({
      {"https://example.com/a?b=c#d", kLink},
      {"  \n\thttps://example.com/path \r\n\u00a0", kLink},
      {"https://example.com word", kNone},
      {"https:example.com", kNone},
      {"HTTPS://EXAMPLE.COM/A", kLink},
      {"Ftp://files.example.org", kLink},
      {"gopher://example.com/", kNone},
      {"ws://example.com/", kNone},
      {"file:///etc/hosts", kNone},
      {"javascript://example.com/%0Aalert(1)", kNone},
      {"mailto:someone@example.com", kLink},
      {"MAILTO:Someone@Example.COM?subject=hi", kLink},
      {"mailto:someone@localhost", kNone},
      {"mailto:a@b.c?x y", kNone},
      {"tel:+1 555 123 4567", kNone},
      {"tel:+15551234567", kLink},
      {"sms:+1(555)123-4567", kLink},
      {"tel:12", kNone},
      {path_2048, kLink},
      {path_2048 + "a", kNone},
      {"   " + path_2048 + "   ", kLink},
      {"ftps://", kNone},
      {"ftps://x", kLink},
      {"http://", kNone},
      {"http://@/", kNone},
      // Units that stop the test before any parse.
      {"http://example.com/a\"b", kNone},
      {"http://example.com/<b>", kNone},
      {"http://example.com/a\\b", kNone},
      {"http://example.com/a^b", kNone},
      {"http://example.com/a`b", kNone},
      {"http://example.com/{b}", kNone},
      {"http://example.com/a|b", kNone},
      {"http://example.com/a\u00a0b", kNone},
      {"http://example.com/a\u2028b", kNone},
      {"http://example.com/a\u0085b", kNone},
      {"http://example.com/a\x7f", kNone},
      {std::string("http://example.com/a\0b", 22), kNone},
  });
}

TEST(DetermineItemType, DecisionOrder) {
  const std::string url = "https://example.com/";
  using classify::determine_item_type;
  EXPECT_EQ(determine_item_type({url, "img-ref", 2}), (Verdict{Kind::Files, std::nullopt}));
  EXPECT_EQ(determine_item_type({url, "img-ref", 0}), (Verdict{Kind::Image, std::nullopt}));
  EXPECT_EQ(determine_item_type({std::nullopt, "img-ref", 0}), (Verdict{Kind::Image, std::nullopt}));
  EXPECT_EQ(determine_item_type({url, "", 0}), kLink);
  EXPECT_EQ(determine_item_type({std::nullopt, "", 0}), kNone);
  EXPECT_EQ(determine_item_type({std::nullopt, std::nullopt, 1}),
            (Verdict{Kind::Files, std::nullopt}));
  EXPECT_EQ(determine_item_type({"", std::nullopt, 0}), kNone);
  EXPECT_EQ(determine_item_type({std::nullopt, std::nullopt, 0}), kNone);
  for (const char* blank : {" ", "\n\r\t", "\u3000\ufeff\u2029", "\u00a0"}) {
    EXPECT_EQ(of_text(blank), kNone) << blank;
  }
}

// Nothing a user can copy makes the decision fail or crash.
TEST(DetermineItemType, HostileTexts) {
  std::string big_prose;
  while (big_prose.size() < 512 * 1024) big_prose += "The quick brown fox jumps over it. ";
  big_prose.resize(512 * 1024);
  std::string big_markup = "<div>";
  while (big_markup.size() < 512 * 1024) big_markup += "<a";
  std::string deep_json(32768, '[');
  deep_json += std::string(32768, ']');
  expect_rows({
      {big_prose, kNone},
      {big_markup, kNone},
      {deep_json, code()},
      {"[" + deep_json + "]", kNone},  // over 65536 units
      {std::string("\0", 1), kNone},
      {std::string("{\"a\":\"\0\"}", 9), kNone},  // a control unit in a string
      {"\xff\xfe\xfd", kNone},
      {"{\"a\":\"\xff\"}", code()},  // read as U+FFFD
      {"\xed\xa0\x80", kNone},          // an encoded lone surrogate is invalid UTF-8
      {"https://example.com/\xff", kLink},
      {"```py\n\xff\n```", code("py")},
  });
}

TEST(FenceLanguage, Table) {
  struct Row {
    std::string text;
    std::optional<std::string> language;
  };
  const Row rows[] = {
      {"```abc\nx\n```", "abc"},
      {"```a#b+c\nx\n```", "a#b+c"},
      {"```a b\nx\n```", std::nullopt},
      {"```\nx\n```", std::nullopt},
      {"```  \t\r\nx\n```", std::nullopt},
      {"```PyThOn_3.12-x\nx\n```", "PyThOn_3.12-x"},
      {"```py \t\r\nx\n```", "py"},
      {"\u0085```py\nx\n```\u0085", "py"},
      {"\ufeff```py\nx\n```", std::nullopt},
      {"```py\nx\n```\ufeff", std::nullopt},
      {" \n```py\nx\n```\n ", "py"},
      {"```py\n```", "py"},
      {"```py", std::nullopt},
      {"```py\nx", std::nullopt},
      {"``\n```", std::nullopt},
      {"```py\u00e9\nx\n```", std::nullopt},
      {"x```py\nx\n```", std::nullopt},
      {"```py\nx\r\n```", "py"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(classify::fence_language(row.text), row.language);
  }
}

TEST(JsonDocument, Grammar) {
  struct Row {
    std::u16string text;
    bool document;
  };
  const Row rows[] = {
      {uR"({ "a" : [ 1 , -0.5e+3 , true , false , null ] , "b" : { } })", true},
      {u"{\"a\":1}\n", false},  // only the caller trims
      {u"{\"a\":1}{\"b\":2}", false},
      {u"{\"a\":1} }", false},
      {u"[{}]", true},
      {u"[[]]", true},
      {u"[{\"a\":1},2]", false},
      {u"[{\"a\":1},]", false},
      {u"[,{\"a\":1}]", false},
      {u"{\"a\":1,,\"b\":2}", false},
      {u"{\"a\"}", false},
      {u"{\"a\":}", false},
      {u"{\"a\" 1}", false},
      {u"{1:2}", false},
      {u"{a:1}", false},
      {u"{\"a\":[1}", false},
      {u"{\"a\":[1]]", false},
      {u"[{\"a\":1]", false},
      {u"{\"a\":\u00a01}", false},
      {u"{\"a\":\f1}", false},
      // Strings.
      {uR"({"a":"\"\/\\\b\f\n\r\t\u00e9\uD83D\uDE00"})", true},
      {uR"({"a":"\u00g9"})", false},
      {uR"({"a":"\u00e"})", false},
      {uR"({"a":"\x41"})", false},
      {uR"({"a":"\'"})", false},
      {u"{\"a\":\"\t\"}", false},
      {u"{\"a\":\"\u007f\u2028\"}", true},
      {u"{\"a\":\"\xD800\"}", true},
      {u"{\"a\":\"b}", false},
      {u"{\"a\":\"b\\\"}", false},
      // Numbers.
      {u"{\"a\":-0}", true},
      {u"{\"a\":10}", true},
      {u"{\"a\":1.25E-7}", true},
      {u"{\"a\":-}", false},
      {u"{\"a\":+1}", false},
      {u"{\"a\":1.}", false},
      {u"{\"a\":.5}", false},
      {u"{\"a\":1e}", false},
      {u"{\"a\":1e+}", false},
      {u"{\"a\":0x10}", false},
      {u"{\"a\":-01}", false},
      {u"{\"a\":1.5.2}", false},
      // Literals.
      {u"{\"a\":True}", false},
      {u"{\"a\":nul}", false},
      {u"{\"a\":nulll}", false},
      {u"{\"a\":undefined}", false},
      // Limits of the whole.
      {u"", false},
      {u"{", false},
      {u"]", false},
      {u"[{\"a\":1}}", false},
      {u"{\"a\":1]", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(tandrill::base::text::to_utf8(row.text));
    EXPECT_EQ(classify::json::is_json_document(row.text), row.document);
  }

  // Nesting is bounded only by the length, and the scan is iterative.
  std::u16string deep(32768, u'[');
  deep.append(32768, u']');
  EXPECT_TRUE(classify::json::is_json_document(deep));
  std::u16string big = u"{\"a\":\"";
  big.append(65536 - big.size() - 2, u'x');
  big += u"\"}";
  ASSERT_EQ(big.size(), 65536u);
  EXPECT_TRUE(classify::json::is_json_document(big));
  big.insert(6, u"x");
  EXPECT_FALSE(classify::json::is_json_document(big));
}

TEST(LinkTest, LoneSurrogatesAndAstralUnits) {
  // A lone surrogate turns into U+FFFD on the way to the URL parser, where
  // a path takes it like any other character.
  EXPECT_TRUE(classify::link::is_single_url(u"https://example.com/\xD800"));
  EXPECT_TRUE(classify::link::is_single_url(u"https://example.com/\U0001F600"));
  EXPECT_FALSE(classify::link::is_single_url(u""));
  EXPECT_FALSE(classify::link::is_single_url(u"\ufeff"));
}

TEST(JsTrim, IsTheEcmaScriptSet) {
  EXPECT_EQ(classify::js::trim(u"\ufeff\u3000 a b\u2029\u205f"), u"a b");
  EXPECT_EQ(classify::js::trim(u"\u0085a\u200b"), u"\u0085a\u200b");
  EXPECT_EQ(classify::js::trim(u" \t\n "), u"");
}

TEST(Patterns, TableCompilesInOrder) {
  const auto table = classify::compiled::compile_table(classify::compiled::kTable);
  EXPECT_EQ(table.size(), classify::compiled::kPatternCount);
  const auto& p = classify::compiled::patterns();
  EXPECT_TRUE(p.fence_open.is_match(u"```js\n"));
  EXPECT_TRUE(p.fence_close.is_match(u"\n```"));
  EXPECT_TRUE(p.markup_open.is_match(u"<?XML "));
  EXPECT_TRUE(p.markup_close.is_match(u"</a>"));
  EXPECT_TRUE(p.mailto_address.is_match(u"mailto:a@b.c"));
  EXPECT_TRUE(p.tel_sms_number.is_match(u"sms:123"));
  EXPECT_TRUE(p.web_scheme.is_match(u"a://"));
}

TEST(Patterns, EightFirstUsersShareOneTable) {
  // Run in a fresh process so that this really is the table's first use,
  // whatever ran before in this binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::latch go(kThreads);
        std::vector<const classify::compiled::Patterns*> seen(kThreads, nullptr);
        {
          std::vector<std::jthread> threads;
          for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
              go.arrive_and_wait();
              seen[t] = &classify::compiled::patterns();
            });
          }
        }
        bool same = true;
        for (const auto* s : seen) same = same && s == seen[0];
        same = same && seen[0]->web_scheme.is_match(u"http://");
        std::exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PatternsDeathTest, BadPatternAbortsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const classify::compiled::Entry bad[] = {
      {"fine", {"^a$", ""}},
      {"broken", {"(a)", "i"}},
  };
  EXPECT_DEATH(classify::compiled::compile_table(bad),
               "classifier pattern `\\(a\\)` does not compile: only non-capturing groups are "
               "supported");
  const classify::compiled::Entry bad_flag[] = {{"flag", {"a", "x"}}};
  EXPECT_DEATH(classify::compiled::compile_table(bad_flag),
               "classifier pattern `a` does not compile: unsupported flag `x`");
}
