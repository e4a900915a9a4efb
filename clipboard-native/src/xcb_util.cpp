#include "xcb_util.hpp"

#include <utility>

namespace tandrill::clipboard_native::xcb {

std::string connection_error_text(int code) {
  switch (code) {
    case 0: return {};
    case XCB_CONN_ERROR: return "the X11 connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an X11 extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "an X11 request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "X11 connection error " + std::to_string(code);
  }
}

std::string request_error_text(const xcb_generic_error_t* error) {
  if (error == nullptr) return "X11 request failed";
  return "X11 error " + std::to_string(error->error_code) + " in request " + std::to_string(error->major_code);
}

std::expected<Connection, std::string> Connection::open(const EnvView& env) {
  const auto display = env.non_empty("DISPLAY");
  if (!display) return std::unexpected(std::string("DISPLAY is not set"));
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(display->c_str(), &screen);
  if (const int err = xcb_connection_has_error(conn); err != 0) {
    xcb_disconnect(conn);
    return std::unexpected("cannot open display " + *display + ": " + connection_error_text(err));
  }
  return Connection(conn, screen);
}

Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), screen_(other.screen_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    screen_ = other.screen_;
  }
  return *this;
}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

xcb_screen_t* Connection::screen() const {
  if (screen_ < 0) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_) return it.data;
  }
  return nullptr;
}

std::string Connection::error() const { return connection_error_text(xcb_connection_has_error(conn_)); }

std::expected<xcb_atom_t, std::string> Connection::intern(std::string_view name, bool only_if_exists) const {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()),
      &error));
  if (!reply) {
    std::string text = error != nullptr ? request_error_text(error) : this->error();
    std::free(error);
    return std::unexpected(text.empty() ? std::string("atom could not be interned") : text);
  }
  return reply->atom;
}

std::expected<xcb_window_t, std::string> Connection::hidden_window(std::uint32_t event_mask) const {
  const xcb_screen_t* s = screen();
  if (s == nullptr) return std::unexpected(std::string("the display has no such screen"));
  const xcb_window_t window = xcb_generate_id(conn_);
  const std::uint32_t values[] = {event_mask};
  xcb_generic_error_t* error = xcb_request_check(
      conn_, xcb_create_window_checked(conn_, XCB_COPY_FROM_PARENT, window, s->root, -10, -10, 1, 1, 0,
                                       XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_EVENT_MASK, values));
  if (error != nullptr) {
    std::string text = request_error_text(error);
    std::free(error);
    return std::unexpected(text);
  }
  return window;
}

}  // namespace tandrill::clipboard_native::xcb
