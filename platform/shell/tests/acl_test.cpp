/*
 * Tests the rules that need neither a window nor a running loop: which window may call which
 * command, how the script policy header is put together, and what counts as a valid version, event
 * name or joined path. The access tests feed manifests and capabilities to AccessList::resolve and
 * then question the result or its error. The others compare plain functions with expected values,
 * mostly in tables whose failure message carries the input.
 */
#include <gtest/gtest.h>

#include "tandrill/shell/acl.hpp"
#include "tandrill/shell/app.hpp"
#include "tandrill/shell/context.hpp"

using namespace tandrill::shell;

namespace {

// The shell's manifests plus one for two commands of the app. Those are granted without a prefix,
// do_thing as "allow-do-thing", whereas shell permissions carry theirs, as in
// "fs:allow-read-file".
std::vector<Manifest> manifests() {
  static constexpr std::string_view own[] = {"do_thing", "other_thing"};
  auto m = shell_manifests();
  m.push_back(app_manifest(own));
  return m;
}

Capability cap(std::string id, std::vector<std::string> windows, std::vector<PermissionGrant> grants) {
  return Capability{std::move(id), "", std::move(windows), std::move(grants)};
}

// The optional list is the scope that the tests read back as allow[0]; the last list stays empty.
PermissionGrant g(std::string id, std::vector<JsonValue> allow = {}) {
  return PermissionGrant{std::move(id), std::move(allow), {}};
}

}  // namespace

// Capabilities "a" and "c" both name window "main", so their grants must add up. "b" denies
// do_thing before allowing it, so the deny must win even when an allow follows.
TEST(AccessList, ResolvesGrantsPerWindowAndKeepsScopes) {
  auto ms = manifests();
  std::vector<Capability> caps{
      cap("a", {"main"},
          {g("allow-do-thing"),
           g("core:window:allow-show"),
           g("fs:allow-read-file", {JsonValue{{"path", "$APPDATA/x/**"}}}),
           g("fs:allow-write-file", {JsonValue{{"path", "$APPDATA/w/**"}}})}),
      cap("b", {"other"}, {g("allow-other-thing"), g("deny-do-thing"), g("allow-do-thing")}),
      cap("c", {"main"}, {g("fs:allow-read-file", {JsonValue{{"path", "$APPCACHE/y"}}})}),
  };
  auto acl = AccessList::resolve(ms, caps);
  ASSERT_TRUE(acl) << acl.error();

  // The last argument is true for the app's own pages and false for a remote origin.
  EXPECT_TRUE(acl->check("do_thing", "main", true));
  EXPECT_FALSE(acl->check("do_thing", "main", false)) << "no remote origin is ever admitted";
  EXPECT_FALSE(acl->check("other_thing", "main", true));
  EXPECT_TRUE(acl->check("other_thing", "other", true));
  EXPECT_FALSE(acl->check("do_thing", "other", true)) << "a deny wins over an allow";
  EXPECT_FALSE(acl->check("do_thing", "Main", true)) << "labels match exactly";
  EXPECT_TRUE(acl->check("plugin:window|show", "main", true));
  EXPECT_FALSE(acl->check("plugin:window|close", "main", true));

  // Two capabilities grant this command, and the scopes come back in capability order: "a" first,
  // then "c".
  auto read = acl->check("plugin:fs|read_file", "main", true);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u) << "the union of the matched entries' scopes";
  EXPECT_EQ((*read)[0]->allow[0]["path"], "$APPDATA/x/**");
  EXPECT_EQ((*read)[1]->allow[0]["path"], "$APPCACHE/y");
  // The single write-file grant admits all three commands, and each must carry the same one scope,
  // or opening a file would escape the path limit.
  for (const char* cmd : {"plugin:fs|write_file", "plugin:fs|open", "plugin:fs|write"}) {
    auto w = acl->check(cmd, "main", true);
    ASSERT_TRUE(w) << cmd;
    ASSERT_EQ(w->size(), 1u) << cmd;
    EXPECT_EQ((*w)[0]->allow[0]["path"], "$APPDATA/w/**") << cmd;
  }
  // do_thing is missing because the deny removes it, although "b" allows it too.
  EXPECT_EQ(acl->commands_for("other"), std::vector<std::string>{"other_thing"});
}

// One bad grant or label fails the whole resolve instead of being skipped, and the error must
// quote the offender. An empty label has nothing to quote, so its needle is a word of the message.
TEST(AccessList, RefusesUnknownIdentifiersAndPatterns) {
  auto ms = manifests();
  struct Case {
    const char* what;
    Capability capability;
    const char* needle;
  } cases[] = {
      {"unknown own permission", cap("a", {"main"}, {g("allow-no-such-thing")}), "allow-no-such-thing"},
      {"unknown plugin permission", cap("a", {"main"}, {g("fs:allow-format-disk")}), "fs:allow-format-disk"},
      {"unknown manifest", cap("a", {"main"}, {g("nosuch:allow-x")}), "nosuch:allow-x"},
      {"glob label", cap("a", {"ma*"}, {g("allow-do-thing")}), "ma*"},
      {"class label", cap("a", {"m[ai]n"}, {g("allow-do-thing")}), "m[ai]n"},
      {"empty label", cap("a", {""}, {g("allow-do-thing")}), "literal"},
  };
  for (const auto& c : cases) {
    std::vector<Capability> caps{c.capability};
    auto acl = AccessList::resolve(ms, caps);
    ASSERT_FALSE(acl) << c.what;
    EXPECT_NE(acl.error().find(c.needle), std::string::npos) << c.what << ": " << acl.error();
  }
}

// The hashes follow the sources script-src already has, in the order given, and the directives on
// either side stay unchanged.
TEST(Context, CspHeaderAppendsScriptHashesToScriptSrc) {
  std::vector<CspDirective> d{{"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
  std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(csp_header(d, hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
}

// Exactly three numbers are needed, without leading zeros. The zero rule also covers numeric
// pre-release parts, so "1.2.3-01" fails while "1.2.3-rc.1" passes, and a bare trailing hyphen is
// refused.
TEST(Context, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.0.54", true}, {"1.2.3-rc.1", true}, {"1.2.3+build.7", true}, {"1.2.3-alpha.1+b", true},
      {"1.2", false},   {"1.2.3.4", false},   {"01.2.3", false},       {"1.2.x", false},
      {"", false},      {"1.2.3-", false},    {"1.2.3-01", false},     {" 1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_semantic_version(c.text), c.ok) << c.text;
}

// 128 and 129 characters pin the upper limit from both sides, and the empty name pins the lower
// one. Letters outside ASCII are refused.
TEST(Events, NamesAreOneTo128OfTheAllowedCharacters) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"items:changed", true}, {"a", true},      {"window/focus_x-1", true}, {std::string(128, 'e'), true},
      {std::string(129, 'e'), false}, {"", false}, {"has space", false},     {"dot.ted", false},
      {"ünï", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
}

// Worked out from the text alone, so none of these folders need exist. A later absolute part
// replaces what came before, ".." stops at the root ("/a/b/../../.." gives "/"), and a trailing
// slash survives an empty last part.
TEST(Paths, JoinIsLexical) {
  struct Case {
    std::vector<std::string> parts;
    const char* joined;
  } cases[] = {
      {{"/a", "b", "c.png"}, "/a/b/c.png"},
      {{"/a/", "/abs"}, "/abs"},
      {{"/a/b", "../c"}, "/a/c"},
      {{"/a", "./b/", ""}, "/a/b/"},
      {{"/a/b/../../.."}, "/"},
      {{"rel", "x"}, "rel/x"},
      {{"/a", "b//c"}, "/a/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_paths(c.parts), c.joined) << c.joined;
}
