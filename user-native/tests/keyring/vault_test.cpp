// The token vault against a real, unlocked gnome-keyring on a private bus
// (tests/support/dbus-session and tests/support/keyring start both around
// this binary); secret-tool and keyring-tool read and plant items.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "support.hpp"
#include "tandrill/user_native/token_vault.hpp"

using namespace tandrill;
using namespace tandrill::testing;
using user_native::TokenVault;

namespace {

// Some tests spell this name out again in planted attributes, labels and secret-tool commands, so
// a change here has to be made there too.
const std::string kService = "app.tandrill.desktop";

// Returns the vault by value, so each test, and each thread in the parallel test, works on an
// object of its own.
TokenVault vault(const std::string& account, const std::string& service = kService) {
  auto v = TokenVault::system(service, account);
  EXPECT_TRUE(v);
  return *v;
}

// Reads an item through keyring-tool rather than the vault, so what the vault stored is checked
// independently. EXPECT is used because ASSERT works only in functions returning void; output that
// does not parse records a failure and gives a default Value.
base::json::Value show(const std::string& path) {
  auto r = run(keyring_tool("show " + quote(path)));
  EXPECT_EQ(r.status, 0) << r.out;
  auto v = base::json::parse(r.out);
  EXPECT_TRUE(v) << r.out;
  return v ? *v : base::json::Value();
}

// Returns the first line that keyring-tool prints, which the tests use as the new item's path, or
// an empty string if it printed nothing. Tests that need the path assert that it is not empty.
std::string plant(const std::string& args) {
  auto r = run(keyring_tool("plant " + args));
  EXPECT_EQ(r.status, 0) << r.out;
  auto l = lines(r.out);
  return l.empty() ? "" : l.front();
}

TEST(Vault, SecretsRoundTripUnchanged) {
  // The explicit length 12 (6 + 1 + 5) carries the string past its NUL; without it the constructor
  // would stop there and the row would test plain "before". The last row is 1048576 bytes.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"non-ascii", "ü€😀"},
      {"nul", std::string("before\0after", 12)},
      {"one-mib", std::string(1 << 20, 'k')},
  };
  for (const auto& [name, secret] : cases) {
    // An account for each row, so that no row can read back what an earlier one stored.
    auto v = vault(std::string("round-trip-") + name);
    ASSERT_TRUE(v.set(secret)) << name;
    auto got = v.get();
    ASSERT_TRUE(got) << name << ": " << got.error();
    // A get that succeeds may still hold nullopt, meaning no entry, so this has to pass before the
    // double dereference below.
    ASSERT_TRUE(got->has_value()) << name;
    EXPECT_EQ(**got, secret) << name;
  }
}

TEST(Vault, TheEmptySecretIsAnEntryUnlikeNone) {
  auto v = vault("empty-vs-none");
  auto before = v.get();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, std::nullopt);
  ASSERT_TRUE(v.set(""));
  // The value must be an optional holding "", where the same read before the set gave nullopt.
  EXPECT_EQ(*v.get(), std::optional<std::string>(""));
}

TEST(Vault, SetTwiceLeavesOneItemWithTheSecondSecret) {
  auto v = vault("set-twice");
  ASSERT_TRUE(v.set("first"));
  ASSERT_TRUE(v.set("second"));
  EXPECT_EQ(*v.get(), std::optional<std::string>("second"));
  // Counted in the store itself, to show that the second set replaced the item instead of adding
  // one beside it.
  EXPECT_EQ(items_with(kService, "set-twice").size(), 1u);
}

TEST(Vault, ParallelSetsOnAnEmptyAccountLeaveOneItem) {
  std::vector<std::future<user_native::Result<void>>> sets;
  // launch::async gives each set its own thread; the default policy could defer them until get(),
  // and they would then run one after another without racing.
  for (int i = 0; i < 8; ++i)
    sets.push_back(std::async(std::launch::async, [i] { return vault("racing").set("secret " + std::to_string(i)); }));
  // Waits for all eight sets, so the count below sees the final state of the store.
  for (auto& s : sets) {
    auto r = s.get();
    EXPECT_TRUE(r) << r.error();
  }
  EXPECT_EQ(items_with(kService, "racing").size(), 1u);
  auto got = vault("racing").get();
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  // Which set lands last is not fixed, so any of "secret 0" to "secret 7" is accepted.
  EXPECT_TRUE((*got)->starts_with("secret "));
}

TEST(Vault, ANeverWrittenAccountReadsNoneAndDeletes) {
  auto v = vault("never-written");
  auto got = v.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  auto removed = v.remove();
  EXPECT_TRUE(removed) << removed.error();
}

TEST(Vault, RemoveDeletesTheOneItem) {
  auto v = vault("removed");
  ASSERT_TRUE(v.set("x"));
  ASSERT_TRUE(v.remove());
  EXPECT_EQ(*v.get(), std::nullopt);
  EXPECT_TRUE(items_with(kService, "removed").empty());
  // Removing again, with the item already gone, still succeeds.
  EXPECT_TRUE(v.remove());
}

TEST(Vault, StoredFormCarriesTheLookupAttributesAndLabelAndNoSchema) {
  auto v = vault("stored-form");
  ASSERT_TRUE(v.set("form"));
  auto paths = items_with(kService, "stored-form");
  ASSERT_EQ(paths.size(), 1u);
  auto item = show(paths.front());
  // The label is put together as username@service:target, then the application and its version in
  // brackets, so a new version changes this line and the search check below.
  EXPECT_EQ(item["label"], "stored-form@app.tandrill.desktop:default (tandrill-desktop 0.0.54)");
  // gnome-keyring itself may report its generic item type as "xdg:schema"
  // (seen on a loaded machine); what the vault sends never names a schema
  // (SecretsNeverCrossTheBusInTheClear checks the bus), so only that value
  // is left out here.
  auto& attributes = item["attributes"];
  // A schema with any other value stays in and makes the comparison below fail.
  if (attributes.contains("xdg:schema") && attributes["xdg:schema"] == "org.freedesktop.Secret.Generic")
    attributes.erase("xdg:schema");
  // The whole object is compared, so an extra attribute fails just as a missing one does.
  EXPECT_EQ(attributes, (base::json::Value{{"application", "tandrill-desktop"},
                                                   {"service", "app.tandrill.desktop"},
                                                   {"target", "default"},
                                                   {"username", "stored-form"}}));
  EXPECT_EQ(item["content_type"], "text/plain");

  // secret-tool, as another client of the store, finds the same.
  auto lookup = run("secret-tool lookup service app.tandrill.desktop username stored-form");
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.out, "form");
  // With 2>&1 both output streams end up in one text, so the checks do not depend on which of them
  // secret-tool uses for a line.
  auto search = run("secret-tool search --all service app.tandrill.desktop username stored-form 2>&1");
  EXPECT_NE(search.out.find("label = stored-form@app.tandrill.desktop:default (tandrill-desktop 0.0.54)"),
            std::string::npos)
      << search.out;
  for (const char* line : {"attribute.service = app.tandrill.desktop", "attribute.username = stored-form",
                           "attribute.target = default", "attribute.application = tandrill-desktop"})
    EXPECT_NE(search.out.find(line), std::string::npos) << line << "\n" << search.out;
}

TEST(Vault, TwoMatchingItemsAreAmbiguousForEveryOperation) {
  // Both items are planted with the same full attributes, since the vault's own set would replace
  // the first instead of adding a second. Hex 61 is "a" and 62 is "b".
  const std::string attrs = "service=app.tandrill.desktop username=twice target=default";
  const std::string a = plant("--secret-hex 61 " + attrs);
  const std::string b = plant("--secret-hex 62 " + attrs);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto v = vault("twice");
  const std::string head = "Ambiguous: Entry is matched by 2 credentials: ";
  auto check = [&](const std::string& error) {
    EXPECT_TRUE(error.starts_with(head)) << error;
    // The store promises no order for its matches, so the two paths may come either way round.
    EXPECT_TRUE(error == head + a + ", " + b || error == head + b + ", " + a) << error;
  };
  auto got = v.get();
  ASSERT_FALSE(got);
  check(got.error());
  auto set = v.set("chosen");
  ASSERT_FALSE(set);
  check(set.error());
  auto removed = v.remove();
  ASSERT_FALSE(removed);
  check(removed.error());
  // Nothing was chosen: both items keep their secrets.
  EXPECT_EQ(show(a)["secret_hex"], "61");
  EXPECT_EQ(show(b)["secret_hex"], "62");
}

TEST(Vault, AnItemWithoutTargetIsFoundAndKeepsItsAttributes) {
  const std::string path = plant("--label older --secret-hex " + hex("old") +
                                 " service=app.tandrill.desktop username=no-target");
  ASSERT_FALSE(path.empty());
  auto v = vault("no-target");
  EXPECT_EQ(*v.get(), std::optional<std::string>("old"));
  ASSERT_TRUE(v.set("new"));
  EXPECT_EQ(*v.get(), std::optional<std::string>("new"));
  // The same single path shows that set changed the secret in place; a newly created item would
  // carry a target and the vault's own label.
  ASSERT_EQ(items_with(kService, "no-target"), std::vector<std::string>{path});
  auto item = show(path);
  EXPECT_EQ(item["label"], "older");
  EXPECT_FALSE(item["attributes"].contains("target")) << item.dump();
  EXPECT_FALSE(item["attributes"].contains("application")) << item.dump();
}

TEST(Vault, AFullMatchWinsOverAnItemWithoutTarget) {
  // Both items match on service and username and only the second has the target. If they counted
  // as equals, get would report Ambiguous instead of a secret.
  plant("--secret-hex " + hex("partial") + " service=app.tandrill.desktop username=both-forms");
  plant("--secret-hex " + hex("full") + " service=app.tandrill.desktop username=both-forms target=default");
  EXPECT_EQ(*vault("both-forms").get(), std::optional<std::string>("full"));
}

TEST(Vault, SecretBytesThatAreNotUtf8AreBadEncoding) {
  // ff occurs nowhere in UTF-8; c3 opens a two-byte sequence, but 28 is no continuation byte;
  // eda080 would decode to U+D800 and f4908080 to U+110000, one past the last code point.
  for (const char* bytes : {"ff", "c328", "eda080" /* a lone surrogate */, "f4908080" /* above U+10FFFF */}) {
    const std::string account = std::string("bad-encoding-") + bytes;
    plant(std::string("--secret-hex ") + bytes + " service=app.tandrill.desktop username=" + account +
          " target=default");
    auto got = vault(account).get();
    ASSERT_FALSE(got) << bytes;
    EXPECT_EQ(got.error(), "BadEncoding: Data is not UTF-8 encoded") << bytes;
  }
}

// A dbus-monitor capture of the whole bus while a distinctive secret is
// stored and read: the secret crosses only inside the encrypted session, and
// no message names a schema.
TEST(Vault, SecretsNeverCrossTheBusInTheClear) {
  std::string secret;
  // The numbered pieces make each stretch of the secret distinctive. Pieces 0 to 9 have 17
  // characters and later ones 18, so the loop ends after piece 11 at 206, which is then cut to
  // 200.
  for (int i = 0; secret.size() < 200; ++i) secret += "tandrill-clear-" + std::to_string(i) + "-";
  secret.resize(200);

  const auto dir = std::filesystem::temp_directory_path() / ("vault-monitor-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto capture = dir / "capture.bin";
  const auto pid_file = dir / "pid";
  // The monitor runs in the background, so the status is that of echo and says nothing about
  // whether capturing has begun; mark() finds that out.
  ASSERT_EQ(run("dbus-monitor --session --binary >" + quote(capture.string()) + " 2>/dev/null & echo $! >" +
                quote(pid_file.string()))
                .status,
            0);
  // Opens the file afresh on each call, because the monitor is still appending to it.
  auto read_capture = [&] {
    std::ifstream in(capture, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A marker call shows when the monitor sees the bus: until then, send it again.
  auto mark = [&](const std::string& marker) {
    // The sleeps alone allow about 10 seconds (2000 times 5 ms) before giving up.
    for (int i = 0; i < 2000; ++i) {
      run("dbus-send --session --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
          "string:" +
          marker + " >/dev/null 2>&1");
      if (read_capture().find(marker) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // Nothing may be stored before this: messages sent ahead of the monitor would be absent from the
  // capture, and the checks for absent text would then prove nothing.
  ASSERT_TRUE(mark("tandrill.monitor.started"));

  auto v = vault("monitored");
  ASSERT_TRUE(v.set(secret));
  // The first set creates the item and this one finds it there, so the capture gets both a
  // CreateItem and a SetSecret. The added "!" shows that the get returns the second value.
  ASSERT_TRUE(v.set(secret + "!"));
  auto got = v.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, secret + "!");
  // The monitor writes with some delay. Once this later marker is in the file, the exchanges
  // before it are there too.
  ASSERT_TRUE(mark("tandrill.monitor.finished"));

  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  // If the file could not be read, pid is not positive, and kill with 0 would signal this test's
  // own process group.
  if (pid > 0) ::kill(pid, SIGTERM);
  const std::string bytes = read_capture();
  std::filesystem::remove_all(dir);
  // The capture holds the exchanges themselves...
  for (const char* method : {"OpenSession", "CreateItem", "SetSecret", "GetSecrets"})
    EXPECT_NE(bytes.find(method), std::string::npos) << method;
  // ... none of which names a schema ...
  EXPECT_EQ(bytes.find("xdg:schema"), std::string::npos);
  // ... and not the secret, nor a long piece of it.
  EXPECT_EQ(bytes.find(secret.substr(0, 24)), std::string::npos);
  // A second piece from the middle, "5-tandrill-clear-6-tandr", catches a leak that lacks the
  // start of the secret.
  EXPECT_EQ(bytes.find(secret.substr(100, 24)), std::string::npos);
}

// Last in this file: it deletes the store's only collection. (CTest runs
// every case on a keyring of its own.)
TEST(VaultZ, WithoutADefaultCollectionSetFindsNoStorage) {
  auto v = vault("no-default");
  // Shows that set works while the collection exists; this item then goes away with it, which is
  // why the get at the end finds none.
  ASSERT_TRUE(v.set("kept"));
  auto alias = run(keyring_tool("alias default"));
  ASSERT_EQ(alias.status, 0);
  ASSERT_EQ(run(keyring_tool("delete-collection " + lines(alias.out).front())).status, 0);
  // "/" is how the Secret Service answers for an alias that names no collection, so this confirms
  // the default is gone before set is tried.
  ASSERT_EQ(lines(run(keyring_tool("alias default")).out), std::vector<std::string>{"/"});
  auto set = v.set("x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "NoStorageAccess: Couldn't access platform secure storage: Secret Service: no result found");
  // No collection was made for it, and reading and deleting find nothing.
  EXPECT_TRUE(items_with(kService, "no-default").empty());
  EXPECT_EQ(*v.get(), std::nullopt);
  EXPECT_TRUE(v.remove());
}

}  // namespace
