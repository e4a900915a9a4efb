#pragma once
// One X11 selection-reading context: a connection, a hidden window and the
// property that transfers land in.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "xcb_util.hpp"

namespace tandrill::clipboard_native::x11 {

struct ReadError {
  enum class Kind { Unavailable, Failed, NoAnswer, Unreadable, Exceeds };
  Kind kind;
  std::string text;
};

class Reader {
 public:
  static std::expected<Reader, std::string> make(const EnvView& env);

  std::expected<xcb_atom_t, std::string> intern(std::string_view name) const { return conn_.intern(name); }
  xcb_atom_t atom_clipboard() const { return clipboard_; }
  xcb_atom_t atom_primary() const { return static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY); }

  // The offered targets; empty when the owner refused.
  std::expected<std::vector<xcb_atom_t>, ReadError> targets(xcb_atom_t selection);
  // The value in `target`, empty when refused; INCR transfers included. At
  // most `limit` bytes plus one chunk are ever held.
  std::expected<std::string, ReadError> load(xcb_atom_t selection, xcb_atom_t target, std::size_t limit);

 private:
  Reader(xcb::Connection conn, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t property, xcb_atom_t targets,
         xcb_atom_t incr)
      : conn_(std::move(conn)),
        window_(window),
        clipboard_(clipboard),
        property_(property),
        targets_(targets),
        incr_(incr) {}

  // The next SelectionNotify for `target`, polling every 5 ms until the
  // deadline; other events are dropped.
  std::expected<xcb_selection_notify_event_t, ReadError> wait_notify(xcb_atom_t target,
                                                                     std::chrono::steady_clock::time_point deadline);

  xcb::Connection conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, property_, targets_, incr_;
};

}  // namespace tandrill::clipboard_native::x11
