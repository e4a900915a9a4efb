#pragma once
// Owns selections and serves their values from its own thread, connection
// and hidden window.

#include <atomic>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xcb_util.hpp"

namespace tandrill::clipboard_native::x11 {

// The targets one selection serves, besides TARGETS and TIMESTAMP.
struct Offer {
  struct Entry {
    xcb_atom_t target;
    xcb_atom_t type;
    std::string bytes;
  };
  std::vector<Entry> entries;
};

class Server {
 public:
  static std::expected<std::unique_ptr<Server>, std::string> start(const EnvView& env);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::expected<xcb_atom_t, std::string> intern(std::string_view name) const { return conn_.intern(name); }
  xcb_atom_t clipboard() const { return clipboard_; }

  // Takes the selection with a real server time and serves `offer` until
  // another client takes it. Succeeds once the server names our window as
  // the owner.
  std::expected<void, std::string> own(xcb_atom_t selection, std::shared_ptr<const Offer> offer);

 private:
  struct Command {
    xcb_atom_t selection;
    std::shared_ptr<const Offer> offer;
    std::promise<std::expected<void, std::string>> done;
  };
  struct Served {
    xcb_atom_t selection;
    xcb_timestamp_t time;
    std::shared_ptr<const Offer> offer;
  };
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const Offer> offer;  // keeps `bytes` alive
    std::string_view bytes;
    std::size_t sent = 0;
  };

  Server(xcb::Connection conn, xcb_window_t window, int wake_fd);
  void run(std::stop_token stop);
  void handle(const xcb_generic_event_t* ev);
  void answer(const xcb_selection_request_event_t& req);
  void next_command();
  void fail_all(const std::string& why);

  xcb::Connection conn_;
  xcb_window_t window_;
  int wake_fd_;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, multiple_ = 0, stamp_property_ = 0;
  std::size_t max_bytes_ = 0;
  std::size_t chunk_ = 0;

  std::mutex mutex_;
  std::deque<Command> queue_;  // under mutex_
  bool dead_ = false;          // under mutex_
  std::string death_;          // under mutex_

  // Touched only by the serving thread.
  std::optional<Command> awaiting_time_;
  std::vector<Served> served_;
  std::vector<Transfer> transfers_;

  std::jthread thread_;
};

}  // namespace tandrill::clipboard_native::x11
