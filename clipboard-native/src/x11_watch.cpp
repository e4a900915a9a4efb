/*
 * Reports changes of the clipboard's owner to a listener, using XFixes selection events.
 * Watch::open() prepares the connection and the subscription; listen() then runs on the caller's
 * thread, sleeping until an event or a stop request arrives. After each reported change it pauses,
 * discards the notifications that piled up meanwhile and subscribes again. Only setup failures
 * come back as an error; later ones go to the listener.
 */
#include "tandrill/clipboard_native/x11_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tandrill/base/fd.hpp"
#include "xcb_util.hpp"

namespace tandrill::clipboard_native::x11_watch {

namespace {

// Covers an owner that goes away, by losing its window or its connection, as well as a new one
// taking over.
constexpr std::uint32_t kSelectionEvents = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

class Watch {
 public:
  static std::expected<Watch, std::string> open(const EnvView& env) {
    auto conn = xcb::Connection::open(env);
    if (!conn) return std::unexpected(conn.error());
    // The result belongs to xcb's cache for the connection and must not be freed.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn->get(), &xcb_xfixes_id);
    if (ext == nullptr || ext->present == 0) return std::unexpected(std::string("the X server has no XFixes extension"));
    // XFixes answers nothing else before the client has told its version.
    xcb_generic_error_t* error = nullptr;
    xcb::Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        conn->get(), xcb_xfixes_query_version(conn->get(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        &error));
    if (!version) return std::unexpected(failure(*conn, error));
    const auto clipboard = conn->intern("CLIPBOARD");
    if (!clipboard) return std::unexpected(clipboard.error());
    const auto window = conn->hidden_window(0);
    if (!window) return std::unexpected(window.error());
    Watch watch(std::move(*conn), *window, *clipboard, ext->first_event);
    if (auto r = watch.subscribe(); !r) return std::unexpected(r.error());
    return watch;
  }

  std::expected<void, std::string> subscribe() const {
    // The checked form waits for the server's verdict, so a rejected subscription is reported here
    // instead of turning up later in the event queue.
    xcb_generic_error_t* error = xcb_request_check(
        conn_.get(), xcb_xfixes_select_selection_input_checked(conn_.get(), window_, clipboard_, kSelectionEvents));
    if (error != nullptr || !conn_.error().empty()) return std::unexpected(failure(conn_, error));
    return {};
  }

  // Whether the event is a notification of the watched selection.
  bool is_notify(const xcb_generic_event_t* event) const {
    // The server assigns extension event numbers at run time, so the code is first_event_ plus the
    // event's own offset. The mask removes the bit that marks events sent by other clients.
    if ((event->response_type & 0x7F) != first_event_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    return notify->selection == clipboard_;
  }

  const xcb::Connection& connection() const { return conn_; }

 private:
  Watch(xcb::Connection conn, xcb_window_t window, xcb_atom_t clipboard, std::uint8_t first_event)
      : conn_(std::move(conn)), window_(window), clipboard_(clipboard), first_event_(first_event) {}

  // Takes over `error` and frees it; null means that the connection itself holds the reason.
  static std::string failure(const xcb::Connection& conn, xcb_generic_error_t* error) {
    std::string text = error != nullptr ? xcb::request_error_text(error) : conn.error();
    std::free(error);
    return text.empty() ? std::string("X11 request failed") : text;
  }

  xcb::Connection conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_;
  std::uint8_t first_event_;
};

using Event = xcb::Reply<xcb_generic_event_t>;

// Sleeps up to `interval`, waking early for a stop request.
void pause(std::stop_token stop, std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // Sleeps in slices so that a stop is noticed within about 20 ms: an interval of 50 ms becomes
    // 20, 20 and 10.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace

std::expected<void, std::string> listen(Listener& listener, std::stop_token stop, std::chrono::milliseconds interval,
                                        const EnvView& env) {
  auto watch = Watch::open(env);
  if (!watch) return std::unexpected(watch.error());
  xcb_connection_t* conn = watch->connection().get();
  const int fd = xcb_get_file_descriptor(conn);
  // Between notifications the thread sleeps on the connection and on this
  // stop signal, so an idle clipboard costs no periodic wake-ups.
  base::Fd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopped) return std::unexpected(std::string("Could not make an eventfd: ") + std::strerror(errno));
  // Must be declared after `stopped`: it is then destroyed first, so the callback cannot write to
  // a closed descriptor. If the stop was requested already, the callback runs right here and the
  // poll below returns at once.
  std::stop_callback wake_on_stop(stop, [&stopped] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stopped.get(), &one, sizeof one);
  });
  listener.on_listening();
  while (!stop.stop_requested()) {
    // Asked before sleeping, because xcb may hold events it has already read, which poll() would
    // not show.
    Event event(xcb_poll_for_event(conn));
    if (!event) {
      if (auto broken = watch->connection().error(); !broken.empty()) {
        listener.on_error(broken);
        return {};
      }
      pollfd p[2]{{fd, POLLIN, 0}, {stopped.get(), POLLIN, 0}};
      ::poll(p, 2, -1);
      continue;
    }
    // Response type 0 marks an error and not an event; it is passed on and listening continues.
    if (event->response_type == 0) {
      listener.on_error(xcb::request_error_text(reinterpret_cast<const xcb_generic_error_t*>(event.get())));
      continue;
    }
    if (!watch->is_notify(event.get())) continue;
    if (listener.on_change() == Listener::Next::Stop) return {};
    // Limits how often on_change() is called: five copies within one interval after a report add
    // no further calls.
    pause(stop, interval);
    // What arrived during the pause is not reported.
    while (Event late{xcb_poll_for_event(conn)}) {
      if (late->response_type == 0)
        listener.on_error(xcb::request_error_text(reinterpret_cast<const xcb_generic_error_t*>(late.get())));
    }
    // A notification that comes in from here on stays queued and is reported on the next turn. A
    // failed subscription ends the loop only if the connection is broken too.
    if (auto r = watch->subscribe(); !r) {
      listener.on_error(r.error());
      if (!watch->connection().error().empty()) return {};
    } else {
      listener.on_resubscribed();
    }
  }
  return {};
}

}  // namespace tandrill::clipboard_native::x11_watch
