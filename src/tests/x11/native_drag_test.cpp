// The native file drag under Xvfb: a plain GtkWindow as the source, the
// drop_target program as the other X client, and xdotool holding, moving and
// releasing the pointer through XTEST. The test body runs on a worker thread
// while the main thread runs GTK's loop, as in the program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "file_transfer/drag.hpp"
#include "tandrill/base/log.hpp"

extern char** environ;

using namespace tandrill;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Request = clipboard_native::drag_out::DragFileRequest;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tandrill-native-drag.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// Waits for a condition that another process or the main loop makes true.
// The bound only keeps a broken run from hanging; nothing is timed.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class DropTarget {
 public:
  DropTarget(const fs::path& output, bool twice) : output_(output) {
    std::vector<std::string> argv{TANDRILL_DROP_TARGET, output.string()};
    if (twice) argv.emplace_back("--twice");
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (::posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
  }
  ~DropTarget() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const {
    return eventually([&] { return fs::exists(output_.string() + ".ready"); });
  }
  fs::path list(int n) const { return output_.string() + "." + std::to_string(n); }

 private:
  fs::path output_;
  pid_t pid_ = -1;
};

// Runs jobs on the thread that runs the loop.
void post(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs on the main thread and waits for it.
template <class F>
auto on_main(F f) {
  using R = decltype(f());
  auto done = std::make_shared<std::promise<R>>();
  auto fut = done->get_future();
  post([done, f]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return fut.get();
}

guint handlers_on(GtkWindow* window) {
  guint n = 0;
  for (const char* signal : {"drag-data-get", "drag-end"}) {
    const guint id = g_signal_lookup(signal, GTK_TYPE_WIDGET);
    if (g_signal_handler_find(window, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr, nullptr) != 0) ++n;
  }
  return n;
}

class NativeDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_TRUE(base::log::init(tmp.path / "logs"));
    fs::create_directories(root / "copies" / "copy1");
    std::ofstream(root / "copies" / "copy1" / "a1") << "first";
    std::ofstream(root / "copies" / "copy1" / "a2") << "second";

    source = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(source, "tandrill drag source");
    gtk_window_set_default_size(source, 300, 300);
    gtk_window_move(source, 50, 100);
    gtk_widget_show_all(GTK_WIDGET(source));

    deps.session = std::make_shared<file_transfer::DragSession>();
    deps.clipboard_root = [this] { return std::expected<fs::path, std::string>(root); };
    deps.cache_dir = [this] { return std::expected<fs::path, std::string>(tmp.path / "cache"); };
    deps.run_on_main = post;
    deps.gtk_window = [this] { return std::expected<GtkWindow*, std::string>(source); };
  }
  void TearDown() override {
    file_transfer::set_drag_begin({});
    if (source) gtk_widget_destroy(GTK_WIDGET(source));
    base::log::shutdown();
  }

  // Runs `body` on a worker while this thread runs the loop.
  void run(const std::function<void()>& body) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
      body();
      post([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
  }

  std::string log() {
    base::log::flush();
    return read(tmp.path / "logs" / base::log::kFileName);
  }
  bool idle() { return !deps.session->is_active(std::chrono::steady_clock::now()); }

  void press_on_source() {
    xdotool("search --sync --name 'tandrill drag source' mousemove --window %1 150 150 sleep 0.2 mousedown 1");
  }
  void drop_on_target() {
    xdotool("search --sync --name 'tandrill drop target' mousemove --window %1 100 100 sleep 0.3 "
            "mousemove_relative 5 5 sleep 0.3 mousemove_relative 5 5 sleep 0.3 mouseup 1");
  }

  TempDir tmp;
  fs::path root = tmp.path / "clipboard";
  GtkWindow* source = nullptr;
  file_transfer::DragDeps deps;
};

const std::vector<Request> kFiles{{"a1", "my report #1.txt", std::nullopt}, {"a2", "second.txt", std::nullopt}};
constexpr std::string_view kRefused = "Could not start the drag: The desktop refused the drag";

TEST_F(NativeDrag, TheDropTargetGetsTheExportedFiles) {
  DropTarget target(tmp.path / "dropped", /*twice=*/true);
  ASSERT_TRUE(target.ready());
  run([&] {
    press_on_source();
    auto r = file_transfer::start_file_drag(deps, "copy1", kFiles);
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(on_main([&] { return handlers_on(source); }), 2u);
    auto again = file_transfer::start_file_drag(deps, "copy1", kFiles);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "A drag is already running");
    drop_on_target();
    EXPECT_TRUE(eventually([&] { return fs::exists(target.list(2)); }));
    EXPECT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(on_main([&] { return handlers_on(source); }), 0u);
  });
  // One export folder: the refused second call made none.
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(tmp.path / "cache" / "drag-out")) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = folders[0].string();
  const std::string expected = "file://" + folder + "/my%20report%20%231.txt\nfile://" + folder + "/second.txt\n";
  EXPECT_EQ(read(target.list(1)), expected);
  EXPECT_EQ(read(target.list(2)), expected);  // asked twice, the same list
  EXPECT_EQ(read(folders[0] / "my report #1.txt"), "first");
  const std::string text = log();
  EXPECT_NE(text.find("[tandrill::file_transfer] [INFO] File drag prepared in "), std::string::npos) << text;
  EXPECT_NE(text.find("[tandrill::file_transfer] [INFO] Native drag GDK_ACTION_COPY after "), std::string::npos)
      << text;
}

TEST_F(NativeDrag, ARefusedDragLeavesNothingBehind) {
  file_transfer::set_drag_begin([](GtkWidget*, GtkTargetList*, GdkDragAction, gint, GdkEvent*, gint, gint) {
    return static_cast<GdkDragContext*>(nullptr);
  });
  run([&] {
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second begins at once
      auto r = file_transfer::start_file_drag(deps, "copy1", kFiles);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kRefused);
      EXPECT_EQ(on_main([&] { return handlers_on(source); }), 0u);
      EXPECT_TRUE(idle());
    }
  });
}

TEST_F(NativeDrag, AnExportWithoutAbsolutePathsIsNotDragged) {
  run([&] {
    auto r = on_main([&] {
      return file_transfer::start_native_drag(source, {"/tmp/ok.txt", "relative.txt"}, deps.session,
                                              std::chrono::steady_clock::now());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The exported file has no absolute path");
    EXPECT_EQ(on_main([&] { return handlers_on(source); }), 0u);
  });
}

TEST_F(NativeDrag, ALateRefusalStillFreesTheSession) {
  file_transfer::set_drag_begin([](GtkWidget*, GtkTargetList*, GdkDragAction, gint, GdkEvent*, gint, gint) {
    return static_cast<GdkDragContext*>(nullptr);
  });
  run([&] {
    // The main thread is busy past the command's wait.
    post([] { std::this_thread::sleep_for(3s); });
    auto r = file_transfer::start_file_drag(deps, "copy1", kFiles);
    EXPECT_TRUE(r) << r.error();
    on_main([] {});  // the late start has run by now
    EXPECT_TRUE(idle());
    EXPECT_EQ(on_main([&] { return handlers_on(source); }), 0u);
    auto next = file_transfer::start_file_drag(deps, "copy1", kFiles);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), kRefused);
  });
}

}  // namespace
