// Prints the wall-clock time, in milliseconds since the epoch, of every change
// of the CLIPBOARD selection's owner, one per line, as XFixes reports it. An
// observer of its own, so that a benchmark's start mark does not depend on
// the program it measures. Prints "ready" once subscribed.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// XCB hands out replies, errors and events as malloc'ed blocks, so they must go back through free,
// not delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// Owns the connection and closes it on every return from main, even after a failed connect, since
// xcb_connect gives a non-null object that still needs xcb_disconnect.
struct Connection {
  xcb_connection_t* c;
  explicit Connection(xcb_connection_t* conn) : c(conn) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { xcb_disconnect(c); }
};

}  // namespace

int main() {
  int screen_number = 0;
  Connection conn(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(conn.c)) {
    std::fprintf(stderr, "selection_observer: cannot open the display\n");
    return 1;
  }
  // This block belongs to the connection's cache, so it stays a raw pointer and must not be freed.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.c, &xcb_xfixes_id);
  if (!ext || !ext->present) {
    std::fprintf(stderr, "selection_observer: the display has no XFixes\n");
    return 1;
  }
  // XFixes expects a client to negotiate the version before its other requests, so this precedes
  // the subscription.
  Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(conn.c, xcb_xfixes_query_version(conn.c, 5, 0), nullptr));
  if (!version) {
    std::fprintf(stderr, "selection_observer: XFixes did not answer\n");
    return 1;
  }
  const char* name = "CLIPBOARD";
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(conn.c, xcb_intern_atom(conn.c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  if (!atom) {
    std::fprintf(stderr, "selection_observer: cannot intern CLIPBOARD\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  xcb_window_t window = xcb_generate_id(conn.c);
  // Never mapped; it exists only to receive the events. An input-only window must have depth and
  // border width 0.
  xcb_create_window(conn.c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_void_cookie_t select = xcb_xfixes_select_selection_input_checked(
      conn.c, window, atom->atom, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  // Waits for the server's verdict, so "ready" is printed only when the subscription is in force.
  if (Reply<xcb_generic_error_t> error(xcb_request_check(conn.c, select)); error) {
    std::fprintf(stderr, "selection_observer: the subscription was refused\n");
    return 1;
  }
  std::printf("ready\n");
  // Piped stdout is block-buffered, so without a flush the reader would wait.
  std::fflush(stdout);
  const uint8_t notify = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  // A null event means the connection broke, which ends the loop with status 0.
  while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(conn.c)}) {
    // The top bit marks events sent by clients: with notify at 87, both 87 and 215 match.
    if ((event->response_type & 0x7f) != notify) continue;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::printf("%lld\n", static_cast<long long>(now.count()));
    std::fflush(stdout);
  }
  return 0;
}
