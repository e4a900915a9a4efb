#pragma once
// Small owning wrappers over XCB, shared by the reader, the writer, the
// owner query and the key presses.

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::xcb {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::string connection_error_text(int code);
std::string request_error_text(const xcb_generic_error_t* error);

class Connection {
 public:
  // Connects to the display that DISPLAY in `env` names.
  static std::expected<Connection, std::string> open(const EnvView& env);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  xcb_connection_t* get() const { return conn_; }
  int screen_number() const { return screen_; }
  // The default screen, or null when the number names none.
  xcb_screen_t* screen() const;
  // The connection's error as text, or empty while it is healthy.
  std::string error() const;

  std::expected<xcb_atom_t, std::string> intern(std::string_view name, bool only_if_exists = false) const;

  // A hidden (never mapped) input-output window for selections.
  std::expected<xcb_window_t, std::string> hidden_window(std::uint32_t event_mask) const;

 private:
  Connection(xcb_connection_t* conn, int screen) : conn_(conn), screen_(screen) {}
  xcb_connection_t* conn_;
  int screen_;
};

}  // namespace tandrill::clipboard_native::xcb
