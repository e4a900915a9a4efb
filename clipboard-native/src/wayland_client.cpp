/*
 * Opens a Wayland connection, binds a seat and the data-control manager, and reads one selection
 * through a pipe. Session::open connects and makes a roundtrip, during which on_global fills in
 * the seat and manager. read_selection then creates a device, makes a second roundtrip to collect
 * offers and selections in a DeviceView, picks a type and drains the pipe. Listeners run inside
 * the dispatch calls, so what they wrote can be read as soon as a roundtrip returns. One deadline
 * is handed down through the poll waits.
 */
#include "wayland_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tandrill::clipboard_native::wayland {

namespace {

// The highest manager version to bind. Version 2 is the first that knows the primary selection.
constexpr std::uint32_t kManagerVersion = 2;

std::string errno_text(int e) { return std::strerror(e); }

Error failed(std::string text) { return Error{Error::Kind::Failed, std::move(text)}; }

Error compositor_silent() { return failed("The compositor did not answer"); }

// The socket by hand, not wl_display_connect: the name comes from the
// caller's environment view, and WAYLAND_SOCKET of the process must not
// redirect it.
std::expected<Fd, Error> connect_socket(const EnvView& env) {
  const auto name = env.non_empty("WAYLAND_DISPLAY");
  if (!name) return std::unexpected(Error{Error::Kind::Socket, "WAYLAND_DISPLAY is not set"});
  std::string path = *name;
  // An absolute name is used as it stands; otherwise wayland-1 with the runtime directory
  // /run/user/1000 becomes /run/user/1000/wayland-1.
  if (path.front() != '/') {
    const auto runtime = env.non_empty("XDG_RUNTIME_DIR");
    if (!runtime) return std::unexpected(Error{Error::Kind::Socket, "XDG_RUNTIME_DIR is not set"});
    path = *runtime + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, so that a zero byte of the cleared address remains as terminator:
  // with the 108 bytes of Linux, 107 is the longest path accepted.
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected(Error{Error::Kind::Socket, "The Wayland socket path is too long: " + path});
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(Error{Error::Kind::Socket, "Could not open a socket: " + errno_text(errno)});
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(
        Error{Error::Kind::Connection, "Could not connect to " + path + ": " + errno_text(errno)});
  return fd;
}

}  // namespace

int poll_timeout(Deadline deadline) {
  // Rounds up, so 0.3 ms left gives a wait of 1 ms and not a busy loop on 0. A passed deadline
  // gives 0. The upper bound keeps the value within int; callers take a poll result of 0 as a
  // timeout, so no single wait lasts more than a minute.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// ---------------------------------------------------------------- Session

std::expected<std::unique_ptr<Session>, Error> Session::open(const EnvView& env, Deadline deadline) {
  auto fd = connect_socket(env);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<Session> session(new Session());
  // Takes the descriptor, also when it fails.
  session->display_ = wl_display_connect_to_fd(fd->release());
  if (session->display_ == nullptr)
    return std::unexpected(Error{Error::Kind::Connection, "Could not start a Wayland connection"});
  session->registry_ = wl_display_get_registry(session->display_);
  // Static because libwayland keeps the pointer to the table and does not copy it.
  static const wl_registry_listener listener{&Session::on_global, &Session::on_global_remove};
  wl_registry_add_listener(session->registry_, &listener, session.get());
  if (auto done = session->roundtrip(deadline); !done) {
    // A peer that is no compositor, or one that hangs up at once.
    Error e = done.error();
    // Makes falls_back() true, so a timeout or failure in this first roundtrip lets the caller try
    // X11.
    if (e.kind == Error::Kind::Failed) e.kind = Error::Kind::Connection;
    return std::unexpected(std::move(e));
  }
  return session;
}

// Proxies go before the display they belong to. open() can return early, so each pointer may still
// be null.
Session::~Session() {
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void Session::on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
  auto* self = static_cast<Session*>(data);
  const std::string_view iface(interface);
  // Later seats are ignored. Version 1 is enough, as the seat serves only as an argument when a
  // device is made.
  if (iface == wl_seat_interface.name && self->seat_ == nullptr) {
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (iface == zwlr_data_control_manager_v1_interface.name && self->manager_ == nullptr) {
    // Binding above the advertised version is a protocol error: an advertised 1 stays 1, while 5
    // is cut to 2.
    self->manager_version_ = std::min(version, kManagerVersion);
    self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->manager_version_));
  }
}

Error Session::failure() const {
  const int code = wl_display_get_error(display_);
  // EPROTO stands for an error event sent by the compositor, whose code and interface libwayland
  // has kept. Other nonzero codes are ordinary errno values.
  if (code == EPROTO) {
    const wl_interface* iface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t protocol_code = wl_display_get_protocol_error(display_, &iface, &id);
    return failed("The compositor reported protocol error " + std::to_string(protocol_code) + " on " +
                  (iface != nullptr ? iface->name : "an unknown object"));
  }
  if (code == 0) return failed("The Wayland connection failed");
  return failed("The Wayland connection failed: " + errno_text(code));
}

std::expected<void, Error> Session::flush(Deadline deadline) {
  // A full socket buffer gives EAGAIN with requests still queued, so the loop waits for room and
  // flushes again. An interrupted poll also comes back here, with the timeout worked out anew from
  // the deadline.
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) return std::unexpected(failure());
    pollfd p{fd(), POLLOUT, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n == 0) return std::unexpected(compositor_silent());
    if (n < 0 && errno != EINTR) return std::unexpected(failed("Waiting for the compositor failed: " + errno_text(errno)));
  }
  return {};
}

// Follows libwayland's order of prepare, flush, poll and read. The condition is tested right after
// queued events are dispatched, so one that already holds returns without waiting. Once
// prepare_read has succeeded, the read must be either carried out or cancelled, or another reader
// of this display could wait for it forever.
std::expected<void, Error> Session::dispatch_until(const std::function<bool()>& done, Deadline deadline) {
  while (true) {
    if (wl_display_dispatch_pending(display_) < 0) return std::unexpected(failure());
    if (done()) return {};
    // Nonzero means events are already queued; they must be dispatched before the socket may be
    // read.
    if (wl_display_prepare_read(display_) != 0) continue;
    // Requests still in the client's buffer must go out before the wait, or the compositor could
    // not answer them.
    if (auto flushed = flush(deadline); !flushed) {
      wl_display_cancel_read(display_);
      return flushed;
    }
    pollfd p{fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n <= 0) {
      wl_display_cancel_read(display_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(failed("Waiting for the compositor failed: " + errno_text(errno)));
      return std::unexpected(compositor_silent());
    }
    if (wl_display_read_events(display_) < 0) return std::unexpected(failure());
  }
}

std::expected<void, Error> Session::roundtrip(Deadline deadline) {
  bool answered = false;
  wl_callback* callback = wl_display_sync(display_);
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(callback, &listener, &answered);
  auto done = dispatch_until([&] { return answered; }, deadline);
  // Destroyed on failure too: the listener writes to a variable of this stack frame, and a late
  // answer must not reach it after the return.
  wl_callback_destroy(callback);
  return done;
}

// ---------------------------------------------------------------- OfferBook

void OfferBook::add(zwlr_data_control_offer_v1* proxy) {
  // Held on the heap because the listener keeps the offer's address, which must not change when
  // the vector grows.
  auto offer = std::make_unique<Offer>(Offer{proxy, {}});
  static const zwlr_data_control_offer_v1_listener listener{&OfferBook::on_offer};
  zwlr_data_control_offer_v1_add_listener(proxy, &listener, offer.get());
  offers_.push_back(std::move(offer));
}

// Runs once for each type. These events follow the offer's announcement and come before the
// selection event that names it, so the list is complete by then.
void OfferBook::on_offer(void* data, zwlr_data_control_offer_v1*, const char* type) {
  static_cast<Offer*>(data)->types.emplace_back(type);
}

const OfferBook::Offer* OfferBook::find(const zwlr_data_control_offer_v1* proxy) const {
  if (proxy == nullptr) return nullptr;
  const auto it = std::find_if(offers_.begin(), offers_.end(), [&](const auto& o) { return o->proxy == proxy; });
  return it == offers_.end() ? nullptr : it->get();
}

// Relies on offers_ being in order of announcement: with a, b and c held, releasing through b
// destroys a and b and keeps c. A proxy that is not in the book releases everything, as null does.
void OfferBook::release_through(const zwlr_data_control_offer_v1* proxy) {
  const auto it = std::find_if(offers_.begin(), offers_.end(), [&](const auto& o) { return o->proxy == proxy; });
  if (proxy == nullptr || it == offers_.end()) {
    release_all();
    return;
  }
  const auto end = std::next(it);
  for (auto at = offers_.begin(); at != end; ++at) zwlr_data_control_offer_v1_destroy((*at)->proxy);
  offers_.erase(offers_.begin(), end);
}

void OfferBook::release_all() {
  for (const auto& offer : offers_) zwlr_data_control_offer_v1_destroy(offer->proxy);
  offers_.clear();
}

// ---------------------------------------------------------------- read

namespace {

// The selections a fresh device announces, as its first events.
struct DeviceView {
  OfferBook offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  zwlr_data_control_offer_v1* primary = nullptr;
  bool finished = false;

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DeviceView*>(data)->offers.add(offer);
  }
  // Null means that nothing is selected. It stays null through find() and ends as
  // Error::Kind::Empty in read_selection.
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DeviceView*>(data)->selection = offer;
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) { static_cast<DeviceView*>(data)->finished = true; }
  static void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DeviceView*>(data)->primary = offer;
  }
};

// Destroys the device on each way out of read_selection.
struct Device {
  zwlr_data_control_device_v1* proxy;
  ~Device() { zwlr_data_control_device_v1_destroy(proxy); }
};

// Collects the value until end of file. The deadline bounds the whole transfer and not each chunk,
// so an owner that trickles bytes cannot stretch it.
std::expected<std::string, Error> read_pipe(int fd, std::size_t limit, std::string_view type, Deadline deadline) {
  std::string bytes;
  char chunk[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n == 0) return std::unexpected(Error{Error::Kind::NoAnswer, std::string(kNoAnswer)});
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed(errno_text(errno)));
    }
    // Never more than limit + 1 bytes: one byte past the limit is enough
    // to know the value is too large.
    const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(failed(errno_text(errno)));
    }
    // End of file means that the write ends are all closed, so the value is complete. An owner
    // that closes without writing gives an empty string, not an error.
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // With a limit of 10 and 8 bytes held, the read asks for 3: if 3 arrive, the size is 11 and
    // the value is refused; if 2 arrive, the next read asks for 1 and must find the end.
    if (bytes.size() > limit) return std::unexpected(Error{Error::Kind::Exceeds, std::string(type)});
  }
}

}  // namespace

std::expected<Read, Error> read_selection(const EnvView& env, linux_clipboard::Selection selection,
                                          std::span<const std::string_view> preferred, std::size_t limit,
                                          Deadline deadline) {
  auto session = Session::open(env, deadline);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  if (s.manager() == nullptr)
    return std::unexpected(Error{Error::Kind::MissingProtocol, "The compositor offers no data control"});
  if (s.seat() == nullptr) return std::unexpected(Error{Error::Kind::NoSeat, "The compositor has no seat"});
  const bool primary = selection == linux_clipboard::Selection::Primary;
  // A version 1 manager never announces a primary selection, so without this check the read would
  // wrongly report an empty clipboard.
  if (primary && s.manager_version() < 2)
    return std::unexpected(failed("The compositor offers no primary selection to clipboard managers"));

  // Declared between the session and the device, so that destruction runs device, offers,
  // connection. The listener's data thus outlives the device, and the proxies go while the display
  // still exists.
  DeviceView view;
  Device device{zwlr_data_control_manager_v1_get_data_device(s.manager(), s.seat())};
  static const zwlr_data_control_device_v1_listener listener{&DeviceView::on_data_offer, &DeviceView::on_selection,
                                                             &DeviceView::on_finished, &DeviceView::on_primary};
  zwlr_data_control_device_v1_add_listener(device.proxy, &listener, &view);
  // The compositor announces the current selections to a new device.
  if (auto done = s.roundtrip(deadline); !done) return std::unexpected(done.error());
  if (view.finished) return std::unexpected(failed("The compositor ended clipboard control"));

  const OfferBook::Offer* offer = view.offers.find(primary ? view.primary : view.selection);
  if (offer == nullptr) return std::unexpected(Error{Error::Kind::Empty, "The clipboard is empty"});
  // The outer search runs over the caller's list, so its order decides: with A, B preferred and B,
  // A offered, A is chosen.
  const auto type = std::find_if(preferred.begin(), preferred.end(), [&](std::string_view want) {
    return std::find(offer->types.begin(), offer->types.end(), want) != offer->types.end();
  });
  if (type == preferred.end()) return std::unexpected(Error{Error::Kind::NotOffered, "The type is not offered"});

  int ends[2];
  // Close-on-exec keeps a child process from inheriting the write end, which would hold off the
  // end of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(failed("Could not make a pipe: " + errno_text(errno)));
  Fd read_end(ends[0]);
  {
    // The request carries a duplicate of the write end; ours must close, or
    // the read would never see the end of the value.
    Fd write_end(ends[1]);
    zwlr_data_control_offer_v1_receive(offer->proxy, std::string(*type).c_str(), write_end.get());
  }
  // The receive request is only queued so far. Without this flush the owner would not be asked,
  // and read_pipe would run into the deadline.
  if (auto flushed = s.flush(deadline); !flushed) return std::unexpected(flushed.error());
  auto bytes = read_pipe(read_end.get(), limit, *type, deadline);
  if (!bytes) return std::unexpected(bytes.error());
  return Read{std::string(*type), std::move(*bytes)};
}

}  // namespace tandrill::clipboard_native::wayland
