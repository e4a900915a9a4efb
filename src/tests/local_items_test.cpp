// The bridge's own pieces: change lists, readers, the sync keys, opening the
// store and the runner.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "local_items/readers.hpp"
#include "local_items_support.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/store/create.hpp"
#include "tandrill/store/sql.hpp"

using namespace tandrill;
using base::json::Value;
using local_items::ItemsChange;
using items_testing::ItemsFixture;
using items_testing::items_error;
using K = local_items::ItemsChange::Kind;

namespace {

// Distinct ids numbered from 0: ids(2, "d") gives d0 and d1.
std::vector<std::string> ids(std::size_t n, const char* prefix = "id") {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Compares changes as written text, which covers their order, the order of their ids and the order
// of their keys at once.
std::vector<std::string> texts(const local_items::Changes& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(base::json::write(c.to_json()));
  return out;
}

// The expected text of one change, put through the same writer as the real ones, so that a
// mismatch comes from the content and not from the formatting.
std::string record(const char* kind, const std::vector<std::string>& list) {
  return base::json::write(Value{{"kind", kind}, {"itemIds", list}});
}

// A reset names no ids. The tests below expect it for a list that is too long and for a pull that
// involves a collection.
const std::string kReset = R"({"kind":"reset"})";

// Flushes first, because records may still be waiting to be written when the file is opened.
std::string read_log(const std::filesystem::path& folder) {
  base::log::flush();
  std::ifstream in(folder / base::log::kFileName);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

// An empty list gives no change at all, not a change with no ids. From there up to 200 ids are
// named, and 201 become a reset.
TEST(ItemsChanges, IdListsDeletesAndPulls) {
  EXPECT_TRUE(local_items::id_changes(K::Upsert, {}).empty());
  EXPECT_EQ(texts(local_items::id_changes(K::Touch, {"a"})), std::vector<std::string>{record("touch", {"a"})});
  EXPECT_EQ(texts(local_items::id_changes(K::Delete, ids(200))), std::vector<std::string>{record("delete", ids(200))});
  EXPECT_EQ(texts(local_items::id_changes(K::Delete, ids(201))), std::vector<std::string>{kReset});

  // The fields of applied are the stored copies, the deleted copies and the collections. Stored
  // and deleted lists are judged apart, so 301 stored give a reset while the one deleted id is
  // still named after it. Any collection replaces all of it with a single reset, even when no copy
  // changed.
  struct Case {
    const char* name;
    store::RemoteChanges applied;
    std::vector<std::string> expected;
  } pulls[] = {
      {"nothing", {}, {}},
      {"3 stored, 2 deleted", {ids(3, "s"), ids(2, "d"), {}}, {record("upsert", ids(3, "s")), record("delete", ids(2, "d"))}},
      {"a collection stored", {ids(3, "s"), ids(2, "d"), {"c1"}}, {kReset}},
      {"only a collection removed", {{}, {}, {"c1"}}, {kReset}},
      {"301 stored, 1 deleted", {ids(301, "s"), {"d"}, {}}, {kReset, record("delete", {"d"})}},
  };
  for (auto& c : pulls) {
    SCOPED_TRACE(c.name);
    // The changes are moved out of the table, which is why the loop variable is not const.
    EXPECT_EQ(texts(local_items::remote_changes(std::move(c.applied))), c.expected);
  }
}

TEST(ItemsChanges, DeleteOpJudgesEachListByItself) {
  // 300 deleted copies and 2 copies derived from one of them.
  ItemsFixture f;
  auto& items = f.app.state<local_items::LocalItems>();
  std::vector<std::string> victims;
  for (int i = 0; i < 300; ++i) victims.push_back(f.create_text("v" + std::to_string(i)));
  std::vector<std::string> derived;
  for (int i = 0; i < 2; ++i) {
    derived.push_back(base::ids::new_id());
    // Both derived copies come from victims[7], one of the copies deleted below, so the delete has
    // survivors to announce.
    ASSERT_TRUE(f.call("items_create", {{"item", {{"id", derived.back()}, {"source", "manual"}, {"text", "d"},
                                                  {"derivationKind", "rephrased"}, {"sourceItemId", victims[7]}}}})
                    .ok);
  }
  // The operation is called directly with the locked store and not through the router, so its
  // changes come back as a value and are not emitted.
  auto guard = items.store()->lock();
  ASSERT_TRUE(guard);
  model::DeleteArgs args;
  args.item_ids = victims;
  auto r = local_items::delete_op(**guard, std::move(args));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 300u);
  // The 300 deleted ids exceed the limit and become a reset, but the two derived ids are still
  // listed. One long list does not swallow the other.
  EXPECT_EQ(texts(r->changes), (std::vector<std::string>{kReset, record("touch", derived)}));
}

// The reader checks shape and not meaning: empty ids and an unknown visibility are read, while a
// color or icon outside its fixed list is an error. A wrong value is reported ahead of a missing
// field, as the row with only a bad color shows. The array form needs all seven places, with null
// for those not given.
TEST(ItemsReaders, CreateCollectionRequest) {
  const std::string pre = "invalid args `request` for command `items_create_collection`: ";
  struct Case {
    const char* name;
    Value value;
    std::string error;  // empty: reads
  } cases[] = {
      {"id and name only", {{"id", "c1"}, {"name", "Work"}}, ""},
      {"all fields", {{"id", "c1"}, {"name", "Work"}, {"color", "teal"}, {"icon", "book-open"}, {"visibility", "shared"},
                      {"members", {{{"email", "a@b.c"}, {"role", "editor"}}}}, {"ownerEmail", "o@b.c"}}, ""},
      {"nulls in optional fields", {{"id", "c1"}, {"name", "W"}, {"color", nullptr}, {"members", nullptr}}, ""},
      {"unknown keys ignored", {{"id", "c1"}, {"name", "W"}, {"shade", 3}}, ""},
      {"seven elements", Value::array({"c1", "W", "blue", nullptr, nullptr, nullptr, nullptr}), ""},
      {"no checks of the content", {{"id", ""}, {"name", ""}, {"visibility", "anything"}}, ""},
      {"missing id", {{"name", "W"}}, "missing field `id`"},
      {"missing name", {{"id", "c1"}}, "missing field `name`"},
      {"null id", {{"id", nullptr}, {"name", "W"}}, "invalid type: null, expected a string"},
      {"a wrong value before a missing id", {{"color", "mauve"}},
       "unknown variant `mauve`, expected one of `blue`, `amber`, `violet`, `green`, `red`, `pink`, `slate`, "
       "`orange`, `teal`, `lime`"},
      {"bad icon", {{"id", "c1"}, {"name", "W"}, {"icon", "rocket"}},
       "unknown variant `rocket`, expected one of `folder`, `briefcase`, `code`, `book-open`, `star`, `heart`"},
      {"members not an array", {{"id", "c1"}, {"name", "W"}, {"members", "a@b.c"}},
       "invalid type: string \"a@b.c\", expected a sequence"},
      {"six elements", Value::array({"c1", "W", nullptr, nullptr, nullptr, nullptr}),
       "invalid length 6, expected struct CreateCollectionRequest with 7 elements"},
      {"eight elements", Value::array({"c1", "W", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 8, expected fewer elements in array"},
      {"a string", "c1", "invalid type: string \"c1\", expected struct CreateCollectionRequest"},
      {"null", nullptr, "invalid type: null, expected struct CreateCollectionRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::json::Invocation inv{"items_create_collection", {{"request", c.value}}};
    auto r = base::json::required_arg(inv, "request", local_items::read_create_collection_request);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // In the array form the id is the first element; in the object form it has its key.
      EXPECT_EQ(r->id, c.value.is_array() ? c.value[0] : c.value["id"]);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), pre + c.error);
    }
  }
  base::json::Invocation inv{"items_create_collection",
                             {{"request", {{"id", "c1"}, {"name", "Work"}, {"color", "teal"}, {"ownerEmail", "o@b.c"}}}}};
  // settings() is called on the moved request, which is used up by it. The request is read anew
  // here because the loop's results are gone.
  auto settings = std::move(*base::json::required_arg(inv, "request", local_items::read_create_collection_request)).settings();
  EXPECT_EQ(settings.name, "Work");
  EXPECT_EQ(settings.color, model::CollectionColor::parse("teal"));
  EXPECT_EQ(settings.owner_email, "o@b.c");
  // Fields that were not sent stay unset and do not get a default at this stage.
  EXPECT_FALSE(settings.icon || settings.visibility || settings.members);
}

// One table serves both readers, and the enrichment flag picks which one runs. Both accept unknown
// keys in the object form, and the array form must have the exact length.
TEST(ItemsReaders, CreateItemAndEnrichmentForms) {
  struct Case {
    const char* name;
    bool enrichment;
    Value value;
    std::string error;
  } cases[] = {
      {"item object", false, {{"id", "i"}, {"source", "manual"}, {"text", nullptr}, {"other", 1}}, ""},
      {"item without source", false, {{"id", "i"}}, "missing field `source`"},
      {"item with a numeric text", false, {{"id", "i"}, {"source", "manual"}, {"text", 5}},
       "invalid type: integer `5`, expected a string"},
      {"item files not a list", false, {{"id", "i"}, {"source", "manual"}, {"files", {{"name", "a"}}}},
       "invalid type: map, expected a sequence"},
      {"item number", false, 3, "invalid type: integer `3`, expected struct CreateItem"},
      {"input object", true, {{"itemId", "i"}, {"expectedUpdatedAt", "t"}, {"tags", Value::array()}, {"x", 1}}, ""},
      {"input six", true, Value::array({"i", "t", nullptr, "code", "rust", {"a"}}), ""},
      {"input five", true, Value::array({"i", "t", nullptr, nullptr, nullptr}),
       "invalid length 5, expected struct AiEnrichmentInput with 6 elements"},
      {"input seven", true, Value::array({"i", "t", nullptr, nullptr, nullptr, Value::array(), 1}),
       "invalid length 7, expected fewer elements in array"},
      {"input tags null", true, {{"itemId", "i"}, {"expectedUpdatedAt", "t"}, {"tags", nullptr}},
       "invalid type: null, expected a sequence"},
      {"input without tags", true, {{"itemId", "i"}, {"expectedUpdatedAt", "t"}}, "missing field `tags`"},
      {"input string", true, "i", "invalid type: string \"i\", expected struct AiEnrichmentInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader gets the bare value and not a command's arguments, so the errors lack the
    // "invalid args" prefix seen in the collection test.
    base::json::Node n(c.value);
    std::string error;
    if (c.enrichment) {
      auto r = local_items::read_ai_enrichment_input(n);
      if (!r) error = r.error().message;
      if (r && c.value.is_array()) {
        // Shows that positions are matched to the right fields: index 3 is the type, 4 the
        // language and 5 the tags.
        EXPECT_EQ(r->content_type, store::ItemType::Code);
        EXPECT_EQ(r->language, "rust");
        EXPECT_EQ(r->tags, std::vector<std::string>{"a"});
      }
    } else {
      auto r = local_items::read_create_item(n);
      if (!r) error = r.error().message;
      if (r) {
        EXPECT_FALSE(r->text);  // null is no text
      }
    }
    // error stays empty when the read succeeds, so this one comparison covers the accepted and the
    // refused rows.
    EXPECT_EQ(error, c.error);
  }
}

// Each word must survive the way to its key and back. Matching is exact: another case, a trailing
// space, an empty word or underscores are refused, and the error repeats the word as it was given.
TEST(ItemsReaders, SyncKeys) {
  for (std::string_view key : {"boundUserId", "pullCursor", "pushWatermark", "pendingAssetCleanup", "e2eeEpoch"}) {
    auto k = local_items::sync_key(key);
    ASSERT_TRUE(k) << key;
    EXPECT_EQ(store::sync_state_word(*k), key);
  }
  for (std::string_view key : {"BoundUserId", "boundUserId ", "", "pull_cursor"}) {
    auto k = local_items::sync_key(key);
    ASSERT_FALSE(k) << key;
    EXPECT_EQ(k.error(), local_items::ItemsError::rejected(400, "Unknown sync state key " + std::string(key)));
  }
}

// Only an invalid request carries a number as its status; storage and schema errors have null
// there. The last check compares written text, so it also fixes that status comes before message.
TEST(ItemsErrorJson, StatusOrNull) {
  EXPECT_EQ(local_items::ItemsError::from(store::StoreError::invalid(404, "Copy not found")).to_json(),
            items_error(404, "Copy not found"));
  EXPECT_EQ(local_items::ItemsError::from(store::StoreError::storage("disk I/O error")).to_json(),
            items_error(std::nullopt, "storage error: disk I/O error"));
  EXPECT_EQ(base::json::write(local_items::ItemsError::from(store::StoreError::newer_schema(19)).to_json()),
            R"({"status":null,"message":"This history was saved by a newer version of Tandrill. Update Tandrill to open it."})");
}

TEST(LocalItemsOpen, FolderDeviceIdAndFailures) {
  items_testing::TempFolder tmp;
  // Neither level exists yet, so open has to create the parent folder as well.
  const auto dir = tmp.path / "a" / "data";
  std::string device;
  {
    auto items = local_items::LocalItems::open(dir);
    ASSERT_TRUE(items) << items.error();
    EXPECT_TRUE(items->has_store());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Only the owner may enter the folder. The mask leaves out the file type bits that st_mode
    // also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto guard = items->store()->lock();
    // Copied into the outer string, because the store is closed at the end of this block and
    // opened anew in the next.
    device = (*guard)->rev_clock().device_id();
    EXPECT_TRUE(base::ids::is_id(device)) << device;
  }
  {
    auto again = local_items::LocalItems::open(dir);
    ASSERT_TRUE(again) << again.error();
    // The same id after reopening shows that it is kept with the store and not made up on each
    // start.
    EXPECT_EQ((*again->store()->lock())->rev_clock().device_id(), device);
  }
  // A plain file in the place of a parent folder makes the creation fail for root too, which a
  // permission bit would not do.
  std::ofstream(tmp.path / "plain") << "x";
  auto below_file = local_items::LocalItems::open(tmp.path / "plain" / "data");
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().starts_with("Could not initialize the item store directory: ")) << below_file.error();
  // A reason must follow the prefix.
  EXPECT_GT(below_file.error().size(), std::string("Could not initialize the item store directory: ").size());
}

TEST(LocalItemsOpen, ANewerSchemaOpensWithoutAStore) {
  items_testing::TempFolder logs;
  ASSERT_TRUE(base::log::init(logs.path));
  ItemsFixture f(false);  // only for its folder
  const auto dir = f.tmp.path / "newer";
  {
    auto items = local_items::LocalItems::open(dir);
    ASSERT_TRUE(items);
    auto guard = items->store()->lock();
    // Raises the schema number in the file itself. The block then closes the store, so the next
    // open finds it as a later build would have left it.
    ASSERT_TRUE((*guard)->connection().exec("PRAGMA user_version = 25;"));
  }
  auto items = local_items::LocalItems::open(dir);
  // A newer schema is not a failure to open: the result is valid and only has no store, so the
  // program can still start.
  ASSERT_TRUE(items) << items.error();
  EXPECT_FALSE(items->has_store());
  const std::string log = read_log(logs.path);
  base::log::shutdown();
  EXPECT_EQ(count(log, "[tandrill::local_items] [WARN] The item store has schema 25, newer than this build; items "
                       "are unavailable until Tandrill is updated"),
            1u)
      << log;
  // No other warning may come with it.
  EXPECT_EQ(count(log, "[WARN]"), 1u) << log;
}

TEST(LocalItemsOpen, AHistoryThatCannotBeWrittenIsSaidOnceAndLeftAsItIs) {
  namespace fs = std::filesystem;
  items_testing::TempFolder tmp;
  const auto live = tmp.path / "live";
  const auto dir = tmp.path / "data";
  {
    // A history caught with its journal, as a crash or a copied folder leaves it.
    auto items = local_items::LocalItems::open(live);
    ASSERT_TRUE(items) << items.error();
    auto guard = items->store()->lock();
    for (const char* text : {"one", "two"}) {
      store::NewItem item;
      item.id = base::ids::new_id();
      item.source = "manual";
      item.text = text;
      ASSERT_TRUE((*guard)->create_item(std::move(item)));
    }
    // Copied while the store is open and its lock is held. A clean close of the last connection
    // lets SQLite merge the journal into the database and delete it, and then the copy would lack
    // the two files checked next.
    fs::copy(live, dir);
  }
  ASSERT_TRUE(fs::exists(dir / "tandrill.db-wal"));
  ASSERT_TRUE(fs::exists(dir / "tandrill.db-shm"));
  // File names with their full content, taken before the child runs and compared with the same map
  // afterwards.
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(dir)) {
    ::chmod(e.path().c_str(), 0444);
    std::ifstream in(e.path(), std::ios::binary);
    before[e.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  ::chmod(dir.c_str(), 0555);
  // Outside the data folder, so that the log does not count as a change there. The child opens it
  // before it gives up its rights.
  const auto logs = tmp.path / "logs";
  fs::create_directory(logs);

  // The modes bind root only through another user: the child drops to one.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The block runs in a child process, so the change of user and the open log do not reach this
  // one. Groups are dropped before the user, since the right to change them goes with it. Exit
  // codes tell where it stopped: 2 log, 3 user, 4 open, 5 a total other than 2, 6 a create that
  // succeeded. _Exit runs no destructors, so the store is closed and the log flushed by hand.
  EXPECT_EXIT(
      {
        if (!base::log::init(logs)) std::_Exit(2);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(3);
        auto items = local_items::LocalItems::open(dir);
        if (!items) {
          // The reason goes to stderr, which the test prints when the child ends in another way
          // than expected.
          std::fprintf(stderr, "open: %s\n", items.error().c_str());
          std::_Exit(4);
        }
        {
        auto guard = items->store()->lock();
        auto total = (*guard)->get_items_total(model::ItemsFilter{});
        if (!total || *total != 2) std::_Exit(5);
        store::NewItem item;
        item.id = base::ids::new_id();
        item.source = "manual";
        item.text = "three";
        auto created = (*guard)->create_item(std::move(item));
        if (created) std::_Exit(6);
        std::fprintf(stderr, "reply=%s\n",
                     base::json::write(local_items::ItemsError::from(created.error()).to_json()).c_str());
        }
        // The end of the run must not merge or remove anything either.
        items->close();
        base::log::flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      R"(reply=\{"status":null,"message":"storage error: attempt to write a readonly database"\})");

  // Not a byte changed, and nothing was added or taken away.
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    after[e.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Compares names as well as bytes, so a merged journal or a new file would show. The chmod after
  // it gives back write permission on the folder, without which a user other than root could not
  // empty it when TempFolder goes.
  EXPECT_EQ(after, before);
  ::chmod(dir.c_str(), 0755);

  const std::string log = read_log(logs);
  // Once in all, although both the opening and the refused create met the read-only files.
  EXPECT_EQ(count(log, "[tandrill::local_items] [WARN] The item store " + (dir / "tandrill.db").string() +
                           " cannot be written; new copies are not saved: storage error: attempt to write a "
                           "readonly database"),
            1u)
      << log;
  // The files belong to the test's own user, not to the one the program runs
  // as here, so the store also says once that it could not make them private.
  EXPECT_EQ(count(log, "[WARN]") - count(log, "[tandrill::store] [WARN] Could not make private: "), 1u) << log;
}

// The order matters: the first operation throws and thereby shuts the store for the rest of the
// test, and everything after it depends on that state.
TEST(LocalItemsRun, AThrowingOperationPoisonsTheStore) {
  ItemsFixture f;
  auto& items = f.app.state<local_items::LocalItems>();
  // run hands the operation over, wait gives its outcome, and finish_run turns that into a value
  // or an error. The exception does not reach the caller; only its text does.
  auto thrown = local_items::finish_run<int>(
      local_items::run<int>(items, [](store::SqliteItemStore&) -> local_items::RunResult<int> {
        throw std::runtime_error("boom");
      }).wait());
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), local_items::ItemsError::task_failed("boom"));
  EXPECT_EQ(thrown.error().message, "The item store task failed: boom");

  // Counts real executions. It has to stay 0, which shows that a later operation is refused before
  // it is called and not stopped halfway.
  std::atomic<int> ran{0};
  auto later = local_items::finish_run<int>(
      local_items::run<int>(items, [&](store::SqliteItemStore&) -> local_items::RunResult<int> {
        ++ran;
        return local_items::Ran<int>{1, {}};
      }).wait());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), local_items::ItemsError::unavailable());
  EXPECT_EQ(ran.load(), 0);
  // Commands say the same, and announce nothing.
  EXPECT_EQ(f.call("items_get_total", {{"filter", Value::object()}}).value,
            items_error(std::nullopt, "The item store is unavailable"));
  EXPECT_EQ(f.call("items_create", {{"item", {{"id", base::ids::new_id()}, {"source", "manual"}, {"text", "t"}}}}).value,
            items_error(std::nullopt, "The item store is unavailable"));
  // Covers the refused create above: no change was stored, so none is announced.
  EXPECT_TRUE(f.events().empty());
}

TEST(LocalItemsRun, OperationsNeverOverlap) {
  ItemsFixture f;
  auto& items = f.app.state<local_items::LocalItems>();
  std::mutex mutex;
  std::vector<std::string> marks;
  std::atomic<int> inside{0};
  auto slow = [&](std::string name) {
    // name is copied, since the parameter of slow is gone by the time the job runs. The rest is
    // captured by reference, so both jobs must finish before the test returns.
    return [&, name](store::SqliteItemStore& s) -> local_items::RunResult<int> {
      {
        // Held only for the push. Keeping this lock for the whole job would itself keep the two
        // apart, and the test would prove nothing.
        std::lock_guard lock(mutex);
        marks.push_back("enter " + name);
      }
      // Counts up from 0, so a job that is alone sees 1 and an overlapping one would see 2.
      EXPECT_EQ(++inside, 1) << name;
      // Real store work long enough for the other job to be waiting.
      for (int i = 0; i < 200; ++i) (void)s.arrival_mark();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
      std::lock_guard lock(mutex);
      marks.push_back("leave " + name);
      return local_items::Ran<int>{0, {}};
    };
  };
  // Both jobs are handed over before either is waited for, so the second can collide with the
  // first.
  auto a = local_items::run<int>(items, slow("a"));
  auto b = local_items::run<int>(items, slow("b"));
  ASSERT_TRUE(local_items::finish_run<int>(a.wait()));
  ASSERT_TRUE(local_items::finish_run<int>(b.wait()));
  // Both jobs are done by now, so marks can be read without the mutex.
  ASSERT_EQ(marks.size(), 4u);
  // "enter " and "leave " are six characters each, so substr(6) leaves the job's name. Either job
  // may go first: enter b, leave b, enter a, leave a passes as well, but two enters in a row do
  // not.
  EXPECT_EQ(marks[0].substr(6), marks[1].substr(6));
  EXPECT_TRUE(marks[0].starts_with("enter ") && marks[1].starts_with("leave ")) << marks[0] << marks[1];
  EXPECT_EQ(marks[2].substr(6), marks[3].substr(6));
  EXPECT_NE(marks[0].substr(6), marks[2].substr(6));
}
