/*
 * Checks that clipboard reads, writes and the handle go through X11 when WAYLAND_DISPLAY leads to
 * no usable compositor. The sessions come from one table of environments, built around a temporary
 * folder with a mute socket. X clients set or read the same clipboard from outside, so a matching
 * text shows that the X11 path was taken.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/linux_watch.hpp"
#include "x11/support.hpp"

namespace {

namespace cn = tandrill::clipboard_native;
namespace lc = tandrill::clipboard_native::linux_clipboard;
using namespace tandrill::testing;

// A folder with a socket that accepts connections and never speaks: a
// peer that is no compositor.
struct SilentSocket {
  std::filesystem::path dir;
  int fd = -1;
  SilentSocket() {
    std::string tmpl = "/tmp/tandrill-wl.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    dir = ::mkdtemp(tmpl.data());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "wayland-silent").string();
    // The address starts zeroed and the copy stops one byte short, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Nobody calls accept: the kernel completes connections from the backlog, so a client connects
    // and then gets no answer.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
      std::abort();
  }
  ~SilentSocket() {
    ::close(fd);
    std::filesystem::remove_all(dir);
  }
};

// Sessions whose WAYLAND_DISPLAY gives no usable data control: the same
// call goes on through X11.
std::vector<std::pair<std::string, cn::EnvView>> no_compositor_cases(const SilentSocket& silent) {
  // DISPLAY has to be set for these tests, as a std::string can't be made from null.
  const std::string display = std::getenv("DISPLAY");
  const std::string runtime = silent.dir.string();
  // The sessions refer to the folder of `silent`, so that object must stay alive while they are
  // used.
  return {
      {"empty", cn::EnvView::of({{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}})},
      {"no socket of that name",
       cn::EnvView::of({{"DISPLAY", display}, {"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", runtime}})},
      {"no such folder", cn::EnvView::of({{"DISPLAY", display}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-0"}})},
      {"a relative name without a runtime folder",
       cn::EnvView::of({{"DISPLAY", display}, {"WAYLAND_DISPLAY", "wayland-0"}})},
      {"a peer that never answers",
       cn::EnvView::of({{"DISPLAY", display}, {"WAYLAND_DISPLAY", (silent.dir / "wayland-silent").string()}})},
  };
}

TEST(WaylandFallback, ReadsGoThroughX11) {
  auto xclip = xclip_set("through x11");
  ASSERT_TRUE(xclip);
  SilentSocket silent;
  for (const auto& [name, env] : no_compositor_cases(silent)) {
    SCOPED_TRACE(name);
    const auto read = lc::read_format("UTF8_STRING", 100, env);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, "through x11");
    // The Wayland watcher must decline as well; null is its answer when there is no data control.
    EXPECT_EQ(cn::linux_watch::DataControlChanges::start(env), nullptr);
  }
}

TEST(WaylandFallback, HandleAndWriterUseX11) {
  SilentSocket silent;
  const auto cases = no_compositor_cases(silent);
  // The second session, which names a socket that is absent from an existing folder.
  const auto& env = cases[1].second;
  ASSERT_TRUE(lc::write_text("written through x11", env).has_value());
  // The pair is xclip's exit code and its output.
  EXPECT_EQ(xclip_get("UTF8_STRING"), std::pair(0, std::string("written through x11")));
  auto handle = lc::ClipboardHandle::open(env);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  const auto text = (*handle)->get_text(lc::Selection::Clipboard);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->value_or("nothing"), "written through x11");
}

}  // namespace
