// The drag command's body and arguments, with the main thread played by the
// test (the GTK drag itself runs in tests/x11).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "commands/router.hpp"
#include "context/context.hpp"
#include "file_transfer/drag.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
namespace fs = std::filesystem;
using file_transfer::DragDeps;
using Request = clipboard_native::drag_out::DragFileRequest;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tandrill-drag.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A clipboard root with copy "copy1" holding asset "a1", a cache folder, and
// a main thread that the test runs by hand.
struct Fixture {
  TempDir tmp;
  fs::path root = tmp.path / "clipboard";
  fs::path cache = tmp.path / "cache";
  std::vector<std::function<void()>> posted;
  std::function<std::expected<GtkWindow*, std::string>()> window = [] {
    return std::expected<GtkWindow*, std::string>(std::unexpected(std::string("window `main` no longer exists")));
  };
  // How the fake main thread treats a posted job.
  enum class Main { RunAtOnce, Keep, Drop } main = Main::RunAtOnce;
  DragDeps deps;

  Fixture() {
    fs::create_directories(root / "copies" / "copy1");
    write(root / "copies" / "copy1" / "a1", "file body");
    fs::resize_file((write(root / "copies" / "copy1" / "big", ""), root / "copies" / "copy1" / "big"), 8'388'609);
    deps.session = std::make_shared<file_transfer::DragSession>();
    deps.clipboard_root = [this] { return std::expected<fs::path, std::string>(root); };
    deps.cache_dir = [this] { return std::expected<fs::path, std::string>(cache); };
    deps.run_on_main = [this](std::function<void()> job) {
      switch (main) {
        case Main::RunAtOnce:
          job();
          break;
        case Main::Keep:
          posted.push_back(std::move(job));
          break;
        case Main::Drop:
          break;
      }
    };
    deps.gtk_window = [this] { return window(); };
  }

  std::size_t exports() const {
    std::error_code ec;
    if (!fs::exists(cache / "drag-out", ec)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(cache / "drag-out"), fs::directory_iterator()));
  }
  bool active() const { return deps.session->is_active(std::chrono::steady_clock::now()); }
};

const std::vector<Request> kOne{{"a1", "report.txt", std::nullopt}};

TEST(FileDrag, FailuresEndTheSessionWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<Request> files;
    std::function<void(Fixture&)> arrange;
    std::string error;
    std::size_t exports_left;
  } cases[] = {
      {"export refused, message unwrapped", {{"big", "big.bin", std::nullopt}}, [](Fixture&) {},
       "A file is larger than the 8 MB limit", 0},
      {"no data folder",
       kOne,
       [](Fixture& f) {
         f.deps.clipboard_root = [] {
           return std::expected<fs::path, std::string>(
               std::unexpected(std::string("App data directory is unavailable: no home")));
         };
       },
       "App data directory is unavailable: no home", 0},
      {"no cache folder",
       kOne,
       [](Fixture& f) {
         f.deps.cache_dir = [] {
           return std::expected<fs::path, std::string>(
               std::unexpected(std::string("The cache directory is unavailable: no home")));
         };
       },
       "The cache directory is unavailable: no home", 0},
      {"the window is gone when the main thread runs", kOne, [](Fixture&) {},
       "Could not start the drag: window `main` no longer exists", 1},
      {"the main thread drops the job unanswered", kOne, [](Fixture& f) { f.main = Fixture::Main::Drop; },
       "Could not start the drag", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    auto r = file_transfer::start_file_drag(f.deps, "copy1", c.files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(f.active());
    EXPECT_EQ(f.exports(), c.exports_left);
  }
}

TEST(FileDrag, OneDragAtATime) {
  Fixture f;
  ASSERT_TRUE(f.deps.session->begin(std::chrono::steady_clock::now()));
  auto r = file_transfer::start_file_drag(f.deps, "copy1", kOne);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A drag is already running");
  EXPECT_EQ(f.exports(), 0u);
  EXPECT_TRUE(f.active());  // the running drag is not disturbed
}

TEST(FileDrag, UnansweredHandOverRepliesNullAndALateFailureFreesTheSession) {
  Fixture f;
  f.main = Fixture::Main::Keep;
  auto r = file_transfer::start_file_drag(f.deps, "copy1", kOne);
  EXPECT_TRUE(r) << r.error();
  EXPECT_TRUE(f.active());
  ASSERT_EQ(f.posted.size(), 1u);
  // The main thread gets to it only now, and the drag cannot start.
  f.posted.front()();
  EXPECT_FALSE(f.active());
  f.main = Fixture::Main::RunAtOnce;
  auto next = file_transfer::start_file_drag(f.deps, "copy1", kOne);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "Could not start the drag: window `main` no longer exists");
}

TEST(FileDrag, PreparationIsLogged) {
  TempDir logs;
  ASSERT_TRUE(base::log::init(logs.path));
  Fixture f;
  (void)file_transfer::start_file_drag(f.deps, "copy1", {{"big", "big.bin", std::nullopt}});
  base::log::flush();
  base::log::shutdown();
  std::ifstream in(logs.path / base::log::kFileName);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[tandrill::file_transfer] [INFO] File drag prepared in "), std::string::npos) << text;
}

TEST(FileDrag, CommandArguments) {
  shell::App app = shell::App::headless(*context::build());
  file_transfer::register_drag_session(app);
  commands::CommandRouter router;
  file_transfer::register_drag_commands(router);
  const auto call = [&](shell::Value args) {
    std::promise<shell::Invocation::Reply> done;
    auto fut = done.get_future();
    auto inv = shell::Invocation::detached(app, "start_file_drag", std::move(args), false,
                                           [&](shell::Invocation::Reply r) { done.set_value(std::move(r)); });
    EXPECT_TRUE(router(inv));
    return shell::Value::parse(fut.get().body);
  };
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"files":[]})", "invalid args `itemId` for command `start_file_drag`: command start_file_drag missing "
                          "required key itemId"},
      {R"({"itemId":"copy1"})", "invalid args `files` for command `start_file_drag`: command start_file_drag "
                                "missing required key files"},
      {R"({"itemId":"copy1","files":{}})",
       "invalid args `files` for command `start_file_drag`: invalid type: map, expected a sequence"},
      {R"({"itemId":"copy1","files":[{"assetId":1,"name":"x"}]})",
       "invalid args `files` for command `start_file_drag`: invalid type: integer `1`, expected a string"},
      {R"({"itemId":"copy1","files":[["a1"]]})",
       "invalid args `files` for command `start_file_drag`: invalid length 1, expected struct DragFileRequest with "
       "3 elements"},
      // Read, then refused by the export.
      {R"({"itemId":"copy1","files":[]})", "Nothing to drag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(shell::Value::parse(c.args)), c.error);
  }
}

}  // namespace
