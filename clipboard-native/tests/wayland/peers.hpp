#pragma once
// The other clients of the Wayland tests: wl-copy, wl-paste and the test
// source, child processes (tandrill::testing::Child) against the session's
// sway.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "x11/support.hpp"

namespace tandrill::testing {

// wl-copy has set the selection by the time it exits; its server lives on
// in the background until another client takes the selection.
inline void wl_copy(const std::string& text, std::vector<std::string> options = {}) {
  options.insert(options.begin(), "wl-copy");
  Child child(std::move(options), {}, text);
  if (child.finish().first != 0) throw std::runtime_error("wl-copy failed");
}

inline std::pair<int, std::string> wl_paste(std::vector<std::string> options) {
  options.insert(options.begin(), "wl-paste");
  return run(std::move(options));
}

// The test source (clipboard_wayland_test_source), owning the clipboard
// until it is dropped or another client takes the selection.
inline std::unique_ptr<Child> start_source(std::vector<std::string> args) {
  args.insert(args.begin(), TANDRILL_WAYLAND_TEST_SOURCE);
  auto child = std::make_unique<Child>(std::move(args));
  if (!child->wait_for_line("ready")) throw std::runtime_error("the test source did not start");
  return child;
}

// Whether anything still listens on the socket at `path`.
inline bool socket_answers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

inline void signal_compositor(int signal) {
  const char* sway = std::getenv("TANDRILL_SWAY_PID");
  if (sway == nullptr) throw std::runtime_error("run under tests/support/sway-session");
  if (::kill(std::atoi(sway), signal) != 0) throw std::runtime_error("sway could not be signalled");
}

// Stops the session's sway while it lives: a compositor that hangs.
class FrozenCompositor {
 public:
  FrozenCompositor() { signal_compositor(SIGSTOP); }
  ~FrozenCompositor() { signal_compositor(SIGCONT); }
  FrozenCompositor(const FrozenCompositor&) = delete;
  FrozenCompositor& operator=(const FrozenCompositor&) = delete;
};

// Kills the session's sway and waits until its socket is dead.
inline void kill_compositor() {
  signal_compositor(SIGKILL);
  while (socket_answers(std::getenv("WAYLAND_DISPLAY"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

inline std::string thread_name(const std::filesystem::path& comm) {
  std::ifstream in(comm);
  std::string name;
  std::getline(in, name);
  return name;
}

// The threads of this process with the given name. A library may start
// threads of its own at any time (they carry their own names), so counting
// every thread of the process would make a test depend on them.
inline std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (thread_name(task.path() / "comm") == name) ++n;
  return n;
}

// The threads that nobody named: they carry the program's name, as every
// std::thread of our own code that does not name itself does.
inline std::size_t unnamed_threads() { return threads_named(thread_name("/proc/self/comm")); }

}  // namespace tandrill::testing
