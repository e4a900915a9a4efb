#pragma once
// One X11 selection-reading context: a connection, a hidden window and the
// property that transfers land in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xcb_util.hpp"

namespace tandrill::clipboard_native::x11 {

struct ReadError {
  // Exceeds: the value is larger than the limit. Refused: the caller's check
  // turned the value down part way; `text` says why.
  enum class Kind { Unavailable, Failed, NoAnswer, Unreadable, Exceeds, Refused };
  Kind kind;
  std::string text;
  // Exceeds: the value's size in bytes, exact or, when the owner did not see
  // the transfer through in time, the bytes seen so far.
  std::uint64_t size = 0;
  bool size_exact = false;
};

// Looks at the bytes of an incremental transfer held so far; a text refuses
// the value without waiting for the rest.
using EarlyCheck = std::function<std::optional<std::string>(std::string_view held)>;

class Reader {
 public:
  static std::expected<Reader, std::string> make(const EnvView& env);

  std::expected<xcb_atom_t, std::string> intern(std::string_view name) const { return conn_.intern(name); }
  xcb_atom_t atom_clipboard() const { return clipboard_; }
  xcb_atom_t atom_primary() const { return static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY); }

  // The offered targets; empty when the owner refused.
  std::expected<std::vector<xcb_atom_t>, ReadError> targets(xcb_atom_t selection);
  // The value in `target`, empty when refused; INCR transfers included. At
  // most `limit` bytes plus one chunk are ever held. An incremental transfer
  // given up part way is still taken to its end (its chunks thrown away), so
  // that the owner is free to answer other readers.
  std::expected<std::string, ReadError> load(xcb_atom_t selection, xcb_atom_t target, std::size_t limit,
                                             const EarlyCheck& check = {});

 private:
  Reader(xcb::Connection conn, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t property, xcb_atom_t targets,
         xcb_atom_t incr)
      : conn_(std::move(conn)),
        window_(window),
        clipboard_(clipboard),
        property_(property),
        targets_(targets),
        incr_(incr) {}

  // The next SelectionNotify for `target`, polling every 5 ms (sooner when data arrives) until the
  // deadline; other events are dropped.
  std::expected<xcb_selection_notify_event_t, ReadError> wait_notify(xcb_atom_t target,
                                                                     std::chrono::steady_clock::time_point deadline);

  // Takes the remaining chunks of an incremental transfer and drops them,
  // until the owner's zero-length end, a chunk that does not come within
  // kWait, or `stop_at`. Answers the bytes dropped and whether the end came.
  std::pair<std::uint64_t, bool> drain(std::chrono::steady_clock::time_point stop_at);

  xcb::Connection conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, property_, targets_, incr_;
};

}  // namespace tandrill::clipboard_native::x11
