// NATIVE_FORMATS, the registry and its dependency order.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tandrill/copy_detection/services/native_format/build_registry.hpp"
#include "tandrill/copy_detection/services/native_format/config.hpp"
#include "tandrill/copy_detection/services/native_format/registry.hpp"

namespace {

namespace nf = tandrill::copy_detection::services::native_format;
using namespace tandrill::copy_detection::testing;
using Disabled = std::vector<std::pair<std::string, std::string>>;

// The order counts: it is the expected result when nothing is configured, and registries built
// from a request keep this order too.
const std::vector<std::string> kBuiltIn = {"plain-text", "image",       "html",         "rtf",  "tsv-table",
                                           "excalidraw", "office-word", "office-excel", "figma"};
// Warnings are looked up together with this prefix, so their level and their source are checked
// along with the words.
constexpr std::string_view kTarget = "[tandrill_copy_detection::services::native_format::registry] [WARN] ";

std::vector<std::string> ids_of(const nf::contract::Registry& r) {
  std::vector<std::string> out;
  for (const auto& h : r.handlers) out.emplace_back(h->id());
  return out;
}

TEST(NativeFormats, RegistryFromTheVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::vector<std::string> handlers;
    Disabled disabled;
    std::vector<std::string> warnings;
  };
  // Unset and empty are opposites: without a value all handlers are on, with an empty one none
  // are. A value that is not UTF-8 counts as unset. Dependencies are not switched on by
  // themselves: "tsv-table,office-excel" lacks plain-text, so tsv-table is dropped, and
  // office-excel then falls because tsv-table is gone. Each loss names its direct dependency.
  const Case cases[] = {
      {"unset", std::nullopt, kBuiltIn, {}, {}},
      {"repeats and blanks", " image, html ,image", {"image", "html"}, {}, {}},
      {"order is the built-in one", "figma,html,plain-text", {"plain-text", "html", "figma"}, {}, {}},
      {"Unicode white space is trimmed", "\xc2\xa0html\xe2\x80\x83,\xc2\x85image", {"image", "html"}, {}, {}},
      {"a missing dependency",
       "office-excel,plain-text",
       {"plain-text"},
       {{"office-excel", "dependency tsv-table is disabled"}},
       {"Native format office-excel disabled: dependency tsv-table is disabled"}},
      {"a dependency that is itself disabled",
       "tsv-table,office-excel",
       {},
       {{"tsv-table", "dependency plain-text is disabled"}, {"office-excel", "dependency tsv-table is disabled"}},
       {"Native format tsv-table disabled: dependency plain-text is disabled",
        "Native format office-excel disabled: dependency tsv-table is disabled"}},
      {"a dependency present", "html,rtf,office-word", {"html", "rtf", "office-word"}, {}, {}},
      {"empty", "", {}, {}, {}},
      {"only commas and blanks", ",, ,", {}, {}, {}},
      {"not UTF-8", "html\xff", kBuiltIn, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    auto r = nf::registry::registry_from_value(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    const auto out = log.take();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(ids_of(*r), c.handlers);
    // The comparison includes the order, so a handler is listed after the disabled dependency that
    // brought it down.
    EXPECT_EQ(r->disabled, c.disabled);
    for (const auto& w : c.warnings) EXPECT_NE(out.find(std::string(kTarget) + w), std::string::npos) << out;
    // A row without warnings demands complete silence, so an unexpected message of any kind fails
    // too.
    if (c.warnings.empty()) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(NativeFormats, UnknownIdsFailAndAreCaseSensitive) {
  struct Case {
    const char* value;
    const char* error;
  };
  // The first unknown id in the request is the one reported: in "html,Image,pdf" that is Image,
  // and pdf is not mentioned. One bad id fails the whole request, although html is valid.
  const Case cases[] = {
      {"Image", "Unknown native format handler: Image"},
      {"html,Image,pdf", "Unknown native format handler: Image"},
      {"plain_text", "Unknown native format handler: plain_text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CapturedLog log;
    const auto r = nf::registry::registry_from_value(c.value);
    // The error travels only in the return value. Nothing is logged on this path.
    EXPECT_EQ(log.take(), "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(NativeFormats, ParseKeepsFirstOccurrencesInRequestOrder) {
  // Blanks are trimmed, empty entries and repeats dropped, and figma stays first. The built-in
  // order is applied later, when the registry is built.
  EXPECT_EQ(nf::config::parse_native_formats("figma, html,figma ,, rtf"),
            (std::vector<std::string>{"figma", "html", "rtf"}));
  EXPECT_EQ(nf::config::parse_native_formats(std::nullopt), kBuiltIn);
  EXPECT_EQ(nf::config::parse_native_formats(""), std::vector<std::string>{});
}

// A handler of the test's own set: an id and its dependencies, nothing else.
class Stub final : public nf::contract::FormatHandler {
 public:
  // The views point into the strings held by deps_, so they are made only once deps_ has its final
  // content, and deps_ must not change afterwards. A copied stub would still have views into the
  // strings of the one it was copied from.
  Stub(std::string id, std::vector<std::string> deps) : id_(std::move(id)), deps_(std::move(deps)) {
    for (const auto& d : deps_) views_.emplace_back(d);
  }
  std::string_view id() const override { return id_; }
  std::span<const std::string_view> depends_on() const override { return views_; }
  bool matches(std::span<const std::string>, std::span<const nf::contract::NativeFlavor>) const override {
    return false;
  }
  void capture(nf::contract::CaptureContext&) const override {}

 private:
  std::string id_;
  std::vector<std::string> deps_;
  std::vector<std::string_view> views_;
};

std::vector<std::unique_ptr<nf::contract::FormatHandler>> stubs(
    std::vector<std::pair<std::string, std::vector<std::string>>> set) {
  std::vector<std::unique_ptr<nf::contract::FormatHandler>> out;
  for (auto& [id, deps] : set) out.push_back(std::make_unique<Stub>(id, deps));
  return out;
}

TEST(NativeFormats, BuilderRefusesBrokenHandlerSets) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> set;
    std::vector<std::string> request;
    const char* error;
  };
  // The whole set is checked, not just what was asked for: the unknown dependency belongs to b
  // although only a is requested, and the cycle is found with an empty request. From a the walk
  // goes to c, then b, and back to a, which is still open, so a is the id named. The request is
  // looked at only after the set has passed.
  const Case cases[] = {
      {"duplicate", {{"a", {}}, {"b", {}}, {"a", {}}}, {"a"}, "Duplicate native format handler: a"},
      {"unknown dependency", {{"a", {}}, {"b", {"a", "zz"}}}, {"a"}, "Native format b depends on unknown handler zz"},
      {"cycle", {{"a", {"c"}}, {"b", {"a"}}, {"c", {"b"}}}, {}, "Native format dependency cycle at a"},
      {"self cycle", {{"x", {}}, {"s", {"s"}}}, {"x"}, "Native format dependency cycle at s"},
      {"unknown request after the set checks", {{"a", {}}}, {"a", "q"}, "Unknown native format handler: q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = nf::registry::build(stubs(c.set), c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(NativeFormats, DependencyOrderPutsDependenciesFirst) {
  // Given in an order that is not the dependency order.
  const auto r = nf::registry::build(stubs({{"top", {"mid", "base"}}, {"mid", {"base"}}, {"base", {}}, {"lone", {}}}),
                                     {"lone", "top", "mid", "base"});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The walk follows the order of the set. It starts at top, which first needs mid, which first
  // needs base, giving base, mid, top, and lone comes last. The request begins with lone, which
  // has no influence on the result.
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"base", "mid", "top", "lone"}));
  EXPECT_TRUE(r->disabled.empty());
}

TEST(NativeFormats, VisitMarksAndOrders) {
  const Stub a("a", {}), b("b", {"a"});
  // The map holds plain pointers and owns nothing, so both stubs have to outlive it.
  const nf::build_registry::HandlersById by_id = {{"a", &a}, {"b", &b}};
  // Marks and order are passed to each call and build up across them. This is what lets one visit
  // recognise the work of an earlier one.
  nf::build_registry::Marks marks;
  std::vector<std::string> order;
  ASSERT_TRUE(nf::build_registry::visit("b", by_id, marks, order));
  // a was already finished as a dependency of b, so this visit succeeds and adds nothing. Without
  // the mark it would appear twice in the order.
  ASSERT_TRUE(nf::build_registry::visit("a", by_id, marks, order));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(marks.at("b"), nf::build_registry::Mark::Done);

  const auto missing = nf::build_registry::visit("nope", by_id, marks, order);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Unknown native format handler: nope");
}

TEST(NativeFormats, BuiltInHandlersAndTheirDependencies) {
  const auto handlers = nf::registry::builtin_handlers();
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  // The ids and dependencies are views into the handlers, so they are copied into strings before
  // being compared.
  for (const auto& h : handlers) got.emplace_back(h->id(), std::vector<std::string>(h->depends_on().begin(), h->depends_on().end()));
  // In this list each dependency already stands before the handlers that need it, for example
  // plain-text before tsv-table and tsv-table before office-excel. That is why sorting by
  // dependency leaves the built-in order unchanged. A new handler placed before its dependency
  // would end up somewhere else in the registry.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"plain-text", {}},         {"image", {}},           {"html", {}},
      {"rtf", {"html"}},          {"tsv-table", {"plain-text"}}, {"excalidraw", {"plain-text"}},
      {"office-word", {"html"}},  {"office-excel", {"tsv-table"}}, {"figma", {}},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
