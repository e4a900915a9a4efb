// The application object without a display: managed state, folders and
// main-thread posting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tandrill/shell/app.hpp"

using namespace tandrill::shell;

namespace {

// The identifier matters: it is the last component of the data, cache and config folders expected
// below.
App headless() {
  Context c;
  c.identifier = "app.tandrill.test";
  return App::headless(std::move(c));
}

struct Counter {
  int n = 0;
};
// Deliberately never registered, for the lookups that must find nothing.
struct Other {};

}  // namespace

// State is keyed by its type. A second Counter is refused and the first stays, so n is still 1 and
// not 2.
TEST(App, ManagedStateIsOnePerTypeAndVisibleFromEveryThread) {
  App app = headless();
  EXPECT_EQ(app.try_state<Counter>(), nullptr) << "none before registration";
  EXPECT_TRUE(app.manage(Counter{1}));
  EXPECT_FALSE(app.manage(Counter{2})) << "registered once";
  EXPECT_EQ(app.state<Counter>().n, 1);
  // Compares addresses, which shows that the other thread sees the same object and not an equal
  // copy.
  std::thread([&] {
    EXPECT_EQ(app.try_state<Counter>(), &app.state<Counter>());
    EXPECT_EQ(app.try_state<Other>(), nullptr);
  }).join();
  // The call runs in a child process that is expected to die with "registered" in its error
  // output; the test itself carries on.
  EXPECT_DEATH(app.state<Other>(), "registered");
}

// The three rows cover variables that are unset, absolute, and relative or empty. Only an absolute
// path counts: "rel/data" is ignored and the folder falls back to /h/.local/share.
TEST(App, FoldersFollowTheBaseDirectoryVariables) {
  struct Case {
    const char* home;
    const char* data;
    const char* cache;
    const char* config;
    const char* want_data;
    const char* want_cache;
    const char* want_config;
  } cases[] = {
      {"/h", nullptr, nullptr, nullptr, "/h/.local/share/app.tandrill.test", "/h/.cache/app.tandrill.test",
       "/h/.config/app.tandrill.test"},
      {"/h", "/x/data", "/x/cache", "/x/config", "/x/data/app.tandrill.test", "/x/cache/app.tandrill.test",
       "/x/config/app.tandrill.test"},
      {"/h", "rel/data", "rel/cache", "", "/h/.local/share/app.tandrill.test", "/h/.cache/app.tandrill.test",
       "/h/.config/app.tandrill.test"},
  };
  // One app serves all rows, so the folders must be worked out from the environment at each call
  // and not remembered.
  App app = headless();
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    // Null removes the variable, which is a different case from the empty string in the last row.
    auto set = [](const char* var, const char* v) { v ? setenv(var, v, 1) : unsetenv(var); };
    set("XDG_DATA_HOME", c.data);
    set("XDG_CACHE_HOME", c.cache);
    set("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(app.app_data_dir().value(), c.want_data);
    EXPECT_EQ(app.app_local_data_dir().value(), c.want_data);
    EXPECT_EQ(app.app_cache_dir().value(), c.want_cache);
    EXPECT_EQ(app.app_config_dir().value(), c.want_config);
    EXPECT_EQ(app.app_log_dir().value(), std::string(c.want_data) + "/logs");
  }
}

// No main loop runs here, so a job that was queued and waited for would hang. The call must notice
// that it is already on the main thread and run the job directly.
TEST(App, SyncRunsInlineOnTheMainThread) {
  App app = headless();
  int ran = 0;
  EXPECT_TRUE(app.on_main_thread());
  EXPECT_TRUE(app.run_on_main_sync([&] { ran = 1; }));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(app.get_window("main")) << "finding a window never waits for the loop";
}
