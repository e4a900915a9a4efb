#pragma once
// The Wayland data-control client: one connection with the seat and the
// data-control manager bound, a read of one selection through a pipe, and
// the deadline-bounded waits they share. Nothing here ever blocks without a
// deadline: a hung compositor or owner must not hang a read.

#include <wayland-client.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/fd.hpp"
#include "tandrill/clipboard_native/env.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tandrill::clipboard_native::wayland {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// An owned file descriptor.
using Fd = base::Fd;

// Milliseconds left before `deadline` for poll(), never negative.
int poll_timeout(Deadline deadline);

inline Deadline deadline_from_now() { return Clock::now() + linux_clipboard::kAnswerTimeout; }

struct Error {
  enum class Kind {
    // The session has no usable data control: a caller may try X11.
    Socket,
    Connection,
    MissingProtocol,
    // Nothing to read.
    NoSeat,
    Empty,
    NotOffered,
    // The owner did not write its pipe before the deadline.
    NoAnswer,
    // More bytes than the limit; `text` is the type.
    Exceeds,
    // Anything else: the compositor failed, hung, or a pipe could not be made.
    Failed,
  };
  Kind kind;
  std::string text;

  bool falls_back() const { return kind == Kind::Socket || kind == Kind::Connection || kind == Kind::MissingProtocol; }
  bool nothing() const { return kind == Kind::NoSeat || kind == Kind::Empty || kind == Kind::NotOffered; }
};

inline constexpr std::string_view kNoAnswer = "The app that owns the clipboard did not answer";

// One client connection. Not movable: listeners hold its address.
class Session {
 public:
  // Connects to the socket that `WAYLAND_DISPLAY` names (relative names are
  // found in `XDG_RUNTIME_DIR`) and binds the first seat and the
  // data-control manager, if the compositor has them.
  static std::expected<std::unique_ptr<Session>, Error> open(const EnvView& env, Deadline deadline);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  wl_display* display() const { return display_; }
  int fd() const { return wl_display_get_fd(display_); }
  wl_seat* seat() const { return seat_; }
  zwlr_data_control_manager_v1* manager() const { return manager_; }
  std::uint32_t manager_version() const { return manager_version_; }

  // Dispatches until `done` holds, reading the socket as events arrive.
  // Only for the thread that dispatches this connection.
  std::expected<void, Error> dispatch_until(const std::function<bool()>& done, Deadline deadline);
  // A sync request and its answer: every request sent before it has been
  // handled by the compositor.
  std::expected<void, Error> roundtrip(Deadline deadline);
  // Writes out the queued requests.
  std::expected<void, Error> flush(Deadline deadline);

  // Why the connection failed, once it has.
  Error failure() const;

 private:
  Session() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version);
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  std::uint32_t manager_version_ = 0;
};

// The offers a data-control device announces: their types, which selection
// each stands for, and their release. Every offer is released when this
// goes, or when `release_all` is called.
class OfferBook {
 public:
  struct Offer {
    zwlr_data_control_offer_v1* proxy;
    std::vector<std::string> types;
  };
  OfferBook() = default;
  ~OfferBook() { release_all(); }
  OfferBook(const OfferBook&) = delete;
  OfferBook& operator=(const OfferBook&) = delete;

  // For the device's data_offer event.
  void add(zwlr_data_control_offer_v1* proxy);
  // The offer behind a selection event's argument, or null.
  const Offer* find(const zwlr_data_control_offer_v1* proxy) const;
  // For a selection event of a device that never reads: releases the
  // announced offer and every older one; offers announced after it (the
  // other selection's, still to come) stay. A null offer releases all.
  void release_through(const zwlr_data_control_offer_v1* proxy);
  void release_all();

 private:
  static void on_offer(void* data, zwlr_data_control_offer_v1* proxy, const char* type);
  std::vector<std::unique_ptr<Offer>> offers_;
};

struct Read {
  std::string type;
  std::string bytes;
};

// Reads `selection` through a connection of its own: the first type of
// `preferred` that the owner offers, at most `limit` bytes. One deadline
// bounds the connection, its roundtrips and the wait for the pipe; when it
// passes the pipe is closed and nothing of the read is left behind.
std::expected<Read, Error> read_selection(const EnvView& env, linux_clipboard::Selection selection,
                                          std::span<const std::string_view> preferred, std::size_t limit,
                                          Deadline deadline);

}  // namespace tandrill::clipboard_native::wayland
