// A data-control client for the Wayland tests, built on the program's own
// Wayland client. It puts one source on the clipboard and serves it until
// another client takes the selection or the compositor goes away.
//
//   clipboard_wayland_test_source [--never-write] TYPE VALUE [TYPE VALUE]...
//   clipboard_wayland_test_source --clear
//
// --never-write accepts every paste and never writes or closes its pipe.
// --clear clears the selection and exits. "ready" on standard output says
// the compositor has the selection.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "wayland_client.hpp"

using namespace tandrill::clipboard_native;

namespace {

struct State {
  std::vector<std::pair<std::string, std::string>> offers;
  bool never_write = false;
  bool cancelled = false;
  std::vector<wayland::Fd> held;
};

void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
  auto* state = static_cast<State*>(data);
  wayland::Fd pipe(fd);
  if (state->never_write) {
    state->held.push_back(std::move(pipe));
    return;
  }
  for (const auto& [t, value] : state->offers) {
    if (t != type) continue;
    std::size_t at = 0;
    while (at < value.size()) {
      const ssize_t n = ::write(pipe.get(), value.data() + at, value.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
}

void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<State*>(data)->cancelled = true; }

int fail(const std::string& why) {
  std::fprintf(stderr, "test source: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  State state;
  bool clear = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--never-write") {
      state.never_write = true;
    } else if (arg == "--clear") {
      clear = true;
    } else if (arg.starts_with("--")) {
      return fail("unknown option " + arg);
    } else if (i + 1 < argc) {
      state.offers.emplace_back(arg, argv[i + 1]);
      ++i;
    } else {
      return fail("a type without a value: " + arg);
    }
  }
  auto session = wayland::Session::open(EnvView::process(), wayland::deadline_from_now());
  if (!session) return fail(session.error().text);
  wayland::Session& s = **session;
  if (s.manager() == nullptr || s.seat() == nullptr) return fail("no data control or no seat");
  zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(s.manager(), s.seat());

  zwlr_data_control_source_v1* source = nullptr;
  if (clear) {
    zwlr_data_control_device_v1_set_selection(device, nullptr);
  } else {
    source = zwlr_data_control_manager_v1_create_data_source(s.manager());
    static const zwlr_data_control_source_v1_listener listener{&on_send, &on_cancelled};
    zwlr_data_control_source_v1_add_listener(source, &listener, &state);
    for (const auto& [type, value] : state.offers) zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
  }
  if (auto done = s.roundtrip(wayland::deadline_from_now()); !done) return fail(done.error().text);
  std::printf("ready\n");
  std::fflush(stdout);
  if (clear) {
    zwlr_data_control_device_v1_destroy(device);
    return 0;
  }
  while (!state.cancelled) {
    if (wl_display_dispatch(s.display()) < 0) break;
  }
  zwlr_data_control_source_v1_destroy(source);
  zwlr_data_control_device_v1_destroy(device);
  return 0;
}
