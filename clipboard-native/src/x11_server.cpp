/*
 * Takes ownership of selections and answers other clients' requests for them from a thread of its
 * own. own() queues a command, wakes that thread through an eventfd and waits on a future. The
 * thread first obtains a server timestamp by touching a property on its window, and the resulting
 * notify claims the selection and settles the future. Requests are then answered from the stored
 * offers, large values in chunks paced by the requestor's deletions. The mutex guards only the
 * queue and the death state; the offers and transfers belong to the thread.
 */
#include "x11_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tandrill::clipboard_native::x11 {

using namespace std::chrono_literals;

std::expected<std::unique_ptr<Server>, std::string> Server::start(const EnvView& env) {
  auto conn = xcb::Connection::open(env);
  if (!conn) return std::unexpected(conn.error());
  const auto window = conn->hidden_window(XCB_EVENT_MASK_PROPERTY_CHANGE);
  if (!window) return std::unexpected(window.error());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(std::string("eventfd failed"));
  std::unique_ptr<Server> server(new Server(std::move(*conn), *window, wake));
  // Paired with `slots` by index, so both lists must keep the same order and length.
  const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "MULTIPLE", "TANDRILL_TIMESTAMP"};
  xcb_atom_t* slots[] = {&server->clipboard_, &server->targets_, &server->timestamp_,
                         &server->incr_,      &server->multiple_, &server->stamp_property_};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto atom = server->conn_.intern(names[i]);
    if (!atom) return std::unexpected(atom.error());
    *slots[i] = *atom;
  }
  // The core limit, not the BIG-REQUESTS one: every client can take values
  // of this size in one piece.
  server->max_bytes_ = std::size_t(xcb_get_setup(server->conn_.get())->maximum_request_length) * 4 - 64;
  // The setup counts in 4-byte units: 65535 of them give 262140 - 64 = 262076 bytes, which is
  // below 256 KiB and so becomes the chunk size too.
  server->chunk_ = std::min<std::size_t>(server->max_bytes_, 256 * 1024);
  // Started last, because the thread reads the atoms and size limits without a lock.
  server->thread_ = std::jthread([s = server.get()](std::stop_token st) { s->run(st); });
  return server;
}

Server::Server(xcb::Connection conn, xcb_window_t window, int wake_fd)
    : conn_(std::move(conn)), window_(window), wake_fd_(wake_fd) {}

Server::~Server() {
  if (thread_.joinable()) {
    // The stop request must come before the write: the thread sleeps in poll() without a timeout
    // and checks for a stop once it is woken. The eventfd is closed only after the join, as the
    // thread polls it until then.
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(wake_fd_);
}

std::expected<void, std::string> Server::own(xcb_atom_t selection, std::shared_ptr<const Offer> offer) {
  std::future<std::expected<void, std::string>> result;
  {
    // The test of dead_ and the push share one lock with fail_all(), so a command is either
    // refused here or sits in the queue that fail_all() empties; no caller is left with a promise
    // nobody settles.
    std::lock_guard lock(mutex_);
    if (dead_) return std::unexpected(death_);
    Command cmd{selection, std::move(offer), {}};
    result = cmd.done.get_future();
    queue_.push_back(std::move(cmd));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  if (result.wait_for(5s) != std::future_status::ready) {
    return std::unexpected(std::string("the X server did not confirm the selection"));
  }
  return result.get();
}

void Server::fail_all(const std::string& why) {
  std::deque<Command> pending;
  {
    std::lock_guard lock(mutex_);
    dead_ = true;
    death_ = why;
    // Taken out under the lock, so the promises can be settled after it is released.
    pending.swap(queue_);
  }
  if (awaiting_time_) {
    awaiting_time_->done.set_value(std::unexpected(why));
    awaiting_time_.reset();
  }
  for (auto& c : pending) c.done.set_value(std::unexpected(why));
}

void Server::next_command() {
  // One command at a time: the timestamp notify does not say which command it belongs to. The next
  // one starts when run() comes round after that notify.
  if (awaiting_time_) return;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    awaiting_time_.emplace(std::move(queue_.front()));
    queue_.pop_front();
  }
  // An empty append to our own property: its notify carries the server time.
  xcb_change_property(conn_.get(), XCB_PROP_MODE_APPEND, window_, stamp_property_, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(conn_.get());
}

void Server::run(std::stop_token stop) {
  xcb_connection_t* c = conn_.get();
  const int xfd = xcb_get_file_descriptor(c);
  while (!stop.stop_requested()) {
    // Emptied before sleeping, since xcb may already have read events off the socket into its own
    // queue, where poll() on the descriptor cannot see them.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      xcb::Reply<xcb_generic_event_t> owned(ev);
      handle(ev);
    }
    if (const std::string err = conn_.error(); !err.empty()) {
      fail_all(err);
      return;
    }
    next_command();
    xcb_flush(c);
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      fail_all("poll failed");
      return;
    }
    if (fds[1].revents & POLLIN) {
      // One read resets the eventfd's counter, however many wake-ups were written to it.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
    }
    // While there is still input to read, the loop goes round again and handles it before giving
    // up on the connection.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && !(fds[0].revents & POLLIN)) {
      fail_all("the X11 connection was closed");
      return;
    }
  }
  fail_all("the clipboard server stopped");
}

void Server::handle(const xcb_generic_event_t* ev) {
  xcb_connection_t* c = conn_.get();
  switch (ev->response_type & 0x7F) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
      if (p->window == window_ && p->atom == stamp_property_ && awaiting_time_) {
        Command cmd = std::move(*awaiting_time_);
        awaiting_time_.reset();
        xcb_set_selection_owner(c, window_, cmd.selection, p->time);
        // Setting an owner has no reply, and the server silently ignores a request whose time is
        // out of date, so the owner is read back to learn the outcome.
        xcb::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cmd.selection), nullptr));
        if (!owner || owner->owner != window_) {
          cmd.done.set_value(std::unexpected(std::string("another client kept the selection")));
          return;
        }
        // Keeps one entry per selection, which the lookup in answer() relies on.
        std::erase_if(served_, [&](const Served& s) { return s.selection == cmd.selection; });
        served_.push_back(Served{cmd.selection, p->time, std::move(cmd.offer)});
        cmd.done.set_value({});
        return;
      }
      // The requestor deletes the property once it has taken a chunk, and that is the cue for the
      // next one.
      if (p->state != XCB_PROPERTY_DELETE) return;
      const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
        return t.requestor == p->window && t.property == p->atom;
      });
      if (it == transfers_.end()) return;
      // With chunks of 262076, a value of 600000 bytes goes out as 262076, 262076, 75848 and then
      // 0. The empty write tells the requestor that the value is complete, and only then is the
      // transfer dropped.
      const std::size_t n = std::min(chunk_, it->bytes.size() - it->sent);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                          static_cast<std::uint32_t>(n), it->bytes.data() + it->sent);
      it->sent += n;
      if (n == 0) {
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(c, it->requestor, XCB_CW_EVENT_MASK, none);
        transfers_.erase(it);
      }
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
      std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == d->window; });
      return;
    }
    case XCB_SELECTION_CLEAR: {
      const auto* e = reinterpret_cast<const xcb_selection_clear_event_t*>(ev);
      // Transfers under way carry on, as each holds its own reference to the offer.
      std::erase_if(served_, [&](const Served& s) { return s.selection == e->selection; });
      return;
    }
    case XCB_SELECTION_REQUEST:
      answer(*reinterpret_cast<const xcb_selection_request_event_t*>(ev));
      return;
    default:
      return;
  }
}

void Server::answer(const xcb_selection_request_event_t& req) {
  xcb_connection_t* c = conn_.get();
  // Obsolete clients name no property; the target then serves as one.
  const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
  // Stays XCB_NONE unless a branch below writes the property; the notify sent at the end then
  // tells the requestor that it was refused.
  xcb_atom_t answered = XCB_NONE;
  const auto served = std::find_if(served_.begin(), served_.end(),
                                   [&](const Served& s) { return s.selection == req.selection; });
  // A request dated before we took the selection was meant for the previous owner: with a served
  // time of 5000, one at 4990 is refused and one at 5000 is answered.
  const bool in_time = served != served_.end() && (req.time == XCB_CURRENT_TIME || req.time >= served->time);
  if (in_time && req.target == targets_) {
    std::vector<xcb_atom_t> atoms{targets_, timestamp_};
    for (const auto& e : served->offer->entries) atoms.push_back(e.target);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    answered = property;
  } else if (in_time && req.target == timestamp_) {
    const std::uint32_t time = served->time;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
    answered = property;
  } else if (in_time) {
    for (const auto& e : served->offer->entries) {
      if (e.target != req.target) continue;
      if (e.bytes.size() > max_bytes_) {
        // Structure notifications too: a requestor that goes away mid-way
        // must not leave its transfer behind.
        const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        // Selected before the INCR property is written, so that the requestor's deletion of it,
        // which starts the first chunk, cannot be missed.
        xcb_change_window_attributes(c, req.requestor, XCB_CW_EVENT_MASK, mask);
        const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(e.bytes.size(), 0xFFFFFFFFu));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, incr_, 32, 1, &size);
        // An older transfer to the same window and property would be found first and feed its
        // bytes into this one.
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == req.requestor && t.property == property; });
        transfers_.push_back(Transfer{req.requestor, property, e.type, served->offer, e.bytes, 0});
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, e.type, 8,
                            static_cast<std::uint32_t>(e.bytes.size()), e.bytes.data());
      }
      answered = property;
      break;
    }
  }
  xcb_selection_notify_event_t notify;
  std::memset(&notify, 0, sizeof notify);
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = req.time;
  notify.requestor = req.requestor;
  notify.selection = req.selection;
  notify.target = req.target;
  notify.property = answered;
  xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

}  // namespace tandrill::clipboard_native::x11
