/*
 * Reads X11 selections by having the owner convert them into a property on a hidden window and
 * then collecting that property. targets() and load() each send a request, let wait_notify() find
 * the answer and read the result. load() also follows incremental transfers, in which deleting the
 * property asks the owner for the next chunk, and passes a transfer it gives up on to drain().
 * They all take events from one connection queue and drop those they don't want, so a Reader can
 * handle only one request at a time.
 */
#include "x11_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace tandrill::clipboard_native::x11 {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = 2000ms;
constexpr auto kPollPause = 5ms;
// How long a transfer given up part way is still taken to its end.
constexpr auto kDrainLimit = 5s;

ReadError failed(std::string text) { return ReadError{ReadError::Kind::Failed, std::move(text)}; }

// The pause while the event queue is empty: at most kPollPause and never past
// `deadline`, over early once the connection has something to read, so an
// answer is taken when it arrives rather than at the end of a fixed sleep.
void pause_for_events(xcb_connection_t* c, Clock::time_point deadline) {
  // Rounded up so that a last 0.3 ms becomes a 1 ms wait; as a zero timeout it would make the
  // caller's loop spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // poll() takes a negative timeout as no limit, hence the lower bound: 1200 ms left gives 5 ms, 3
  // ms left gives 3, and past the deadline it is 0.
  const auto wait = std::clamp(left, 0ms, std::chrono::milliseconds(kPollPause));
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(wait.count()));
}

}  // namespace

std::expected<Reader, std::string> Reader::make(const EnvView& env) {
  auto conn = xcb::Connection::open(env);
  if (!conn) return std::unexpected(conn.error());
  // Property changes are selected because load() and drain() learn of new chunks through
  // PropertyNotify.
  const auto window = conn->hidden_window(XCB_EVENT_MASK_PROPERTY_CHANGE);
  if (!window) return std::unexpected(window.error());
  const auto clipboard = conn->intern("CLIPBOARD");
  const auto property = conn->intern("TANDRILL_SELECTION");
  const auto targets = conn->intern("TARGETS");
  const auto incr = conn->intern("INCR");
  for (const auto* a : {&clipboard, &property, &targets, &incr}) {
    if (!*a) return std::unexpected(a->error());
  }
  return Reader(std::move(*conn), *window, *clipboard, *property, *targets, *incr);
}

std::expected<xcb_selection_notify_event_t, ReadError> Reader::wait_notify(xcb_atom_t target, Clock::time_point deadline) {
  while (true) {
    xcb_generic_event_t* ev = xcb_poll_for_event(conn_.get());
    if (ev == nullptr) {
      // Looked at only when the queue is empty, so events that came in before the connection broke
      // are still handled.
      if (const std::string err = conn_.error(); !err.empty()) return std::unexpected(failed(err));
      if (Clock::now() >= deadline) {
        return std::unexpected(ReadError{ReadError::Kind::NoAnswer, "The app that owns the clipboard did not answer"});
      }
      pause_for_events(conn_.get(), deadline);
      continue;
    }
    xcb::Reply<xcb_generic_event_t> owned(ev);
    if ((ev->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
      // A late answer to an earlier request that timed out can still turn up here; one for a
      // different target is skipped.
      if (n->target == target) return *n;
    }
  }
}

std::expected<std::vector<xcb_atom_t>, ReadError> Reader::targets(xcb_atom_t selection) {
  xcb_connection_t* c = conn_.get();
  xcb_convert_selection(c, window_, selection, targets_, property_, XCB_CURRENT_TIME);
  if (xcb_flush(c) <= 0) return std::unexpected(failed(conn_.error()));
  const auto notify = wait_notify(targets_, Clock::now() + kWait);
  if (!notify) return std::unexpected(notify.error());
  // An owner that refuses names no property, which counts as an empty list and not as an error.
  if (notify->property == XCB_NONE) return std::vector<xcb_atom_t>{};
  xcb_generic_error_t* error = nullptr;
  xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window_, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0xFFFFFFFFu), &error));
  if (!reply) {
    std::string text = error != nullptr ? xcb::request_error_text(error) : conn_.error();
    std::free(error);
    return std::unexpected(failed(text));
  }
  // Atoms are 32-bit items. A property that does not exist answers with format 0 and ends here as
  // well.
  if (reply->format != 32) return std::unexpected(ReadError{ReadError::Kind::Unreadable, "Clipboard formats are unreadable"});
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<xcb_atom_t>(atoms, atoms + n);
}

std::pair<std::uint64_t, bool> Reader::drain(Clock::time_point stop_at) {
  xcb_connection_t* c = conn_.get();
  std::uint64_t dropped = 0;
  // Each chunk gets kWait, capped by `stop_at`, so an owner that keeps sending small chunks cannot
  // hold the caller any longer than that.
  auto deadline = std::min(Clock::now() + kWait, stop_at);
  while (true) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      if (!conn_.error().empty() || Clock::now() >= deadline) break;
      pause_for_events(c, deadline);
      continue;
    }
    xcb::Reply<xcb_generic_event_t> owned(ev);
    if ((ev->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
    if (p->window != window_ || p->atom != property_ || p->state != XCB_PROPERTY_NEW_VALUE) continue;
    // A zero-length request answers the chunk's size without its bytes; the
    // owner writes no new chunk before this one is deleted.
    xcb::Reply<xcb_get_property_reply_t> size(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    // Deleting tells the owner to write the next chunk. It must follow the size request: the other
    // way round the size would read as zero and pass for the end of the transfer.
    xcb_delete_property(c, window_, property_);
    if (xcb_flush(c) <= 0 || !size) break;
    if (size->bytes_after == 0) return {dropped, true};
    dropped += size->bytes_after;
    deadline = std::min(Clock::now() + kWait, stop_at);
  }
  xcb_delete_property(c, window_, property_);
  xcb_flush(c);
  return {dropped, false};
}

std::expected<std::string, ReadError> Reader::load(xcb_atom_t selection, xcb_atom_t target, std::size_t limit,
                                                   const EarlyCheck& check) {
  xcb_connection_t* c = conn_.get();
  xcb_convert_selection(c, window_, selection, target, property_, XCB_CURRENT_TIME);
  if (xcb_flush(c) <= 0) return std::unexpected(failed(conn_.error()));
  auto notify = wait_notify(target, Clock::now() + kWait);
  if (!notify) {
    // Turned into Failed, so NoAnswer reaches callers from targets() alone.
    if (notify.error().kind == ReadError::Kind::NoAnswer) return std::unexpected(failed("the selection owner did not answer in time"));
    return std::unexpected(notify.error());
  }
  if (notify->property == XCB_NONE) return std::string{};

  // Asks for one word more than the limit, so a larger value shows without
  // being held.
  const std::uint32_t words = static_cast<std::uint32_t>(std::min<std::size_t>(limit / 4 + 1, 0xFFFFFFFFu));
  // With `remove` the server deletes the property in the same request, but only if the reply
  // reaches its end. A limit of 100 makes `words` 26, so at most 104 bytes come back.
  const auto get = [&](bool remove) -> std::expected<xcb::Reply<xcb_get_property_reply_t>, ReadError> {
    xcb_generic_error_t* error = nullptr;
    xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, remove ? 1 : 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words), &error));
    if (!reply) {
      std::string text = error != nullptr ? xcb::request_error_text(error) : conn_.error();
      std::free(error);
      return std::unexpected(failed(text));
    }
    return reply;
  };
  const auto length = [](const xcb::Reply<xcb_get_property_reply_t>& r) {
    return static_cast<std::size_t>(xcb_get_property_value_length(r.get()));
  };

  auto first = get(true);
  if (!first) return std::unexpected(first.error());
  if ((*first)->type != incr_) {
    const std::size_t n = length(*first);
    // With a limit of 100, a value of 1000 bytes gives n = 104 and bytes_after = 896, so its exact
    // size is known without fetching the rest. One of 102 bytes is read whole and shows only
    // through n.
    if (n > limit || (*first)->bytes_after > 0) {
      // The property is deleted only once it has been read to its end.
      xcb_delete_property(c, window_, property_);
      xcb_flush(c);
      const std::string_view held(static_cast<const char*>(xcb_get_property_value(first->get())), n);
      // Asked first, so a value the check turns down is reported as Refused rather than Exceeds. A
      // one-piece value within the limit is returned unchecked.
      if (check) {
        if (auto refused = check(held)) return std::unexpected(ReadError{ReadError::Kind::Refused, std::move(*refused)});
      }
      return std::unexpected(ReadError{ReadError::Kind::Exceeds, {}, n + std::uint64_t((*first)->bytes_after), true});
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(first->get())), n);
  }
  // The INCR value is the owner's lower bound on the size.
  std::uint64_t announced = 0;
  if ((*first)->format == 32 && length(*first) >= 1) announced = *static_cast<const std::uint32_t*>(xcb_get_property_value(first->get()));
  // The read above also deleted the INCR property, which is the owner's signal to write the first
  // chunk.
  first->reset();
  if (xcb_flush(c) <= 0) return std::unexpected(failed(conn_.error()));

  const auto started = Clock::now();
  // Gives up on the transfer after taking it to its end.
  const auto give_up = [&](ReadError e, std::uint64_t seen) {
    // Given up 1 s after the start, a transfer is drained until 5 s; given up at 4 s, until 6 s,
    // so that one more chunk still has its full kWait.
    const auto [dropped, ended] = drain(std::max(started + kDrainLimit, Clock::now() + kWait));
    if (e.kind == ReadError::Kind::Exceeds) {
      // After a proper end the sum is the true size. Otherwise 300 bytes seen, 700 dropped and
      // 5000 announced give 5000, marked as inexact.
      e.size = ended ? seen + dropped : std::max(seen + dropped, announced);
      e.size_exact = ended;
    }
    return std::unexpected(std::move(e));
  };

  std::string value;
  auto deadline = Clock::now() + kWait;
  while (true) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      if (const std::string err = conn_.error(); !err.empty()) return std::unexpected(failed(err));
      if (Clock::now() >= deadline) return std::unexpected(failed("the incremental transfer stalled"));
      pause_for_events(c, deadline);
      continue;
    }
    xcb::Reply<xcb_generic_event_t> owned(ev);
    if ((ev->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
    if (p->window != window_ || p->atom != property_ || p->state != XCB_PROPERTY_NEW_VALUE) continue;
    auto chunk = get(true);
    if (!chunk) return std::unexpected(chunk.error());
    const std::size_t n = length(*chunk);
    // An empty chunk is the owner's end mark.
    if (n == 0 && (*chunk)->bytes_after == 0) return value;
    if ((*chunk)->bytes_after > 0) {
      // Not read to its end, so not deleted yet: the owner waits for that.
      xcb_delete_property(c, window_, property_);
      if (xcb_flush(c) <= 0) return std::unexpected(failed(conn_.error()));
    }
    // Counts the whole chunk, read or not: 80 bytes held and a chunk of 50 make 130, over a limit
    // of 100, so `value` itself never outgrows the limit. The chunk is already deleted by now, so
    // drain() starts with the next one and counts nothing twice.
    const std::uint64_t seen = value.size() + n + std::uint64_t((*chunk)->bytes_after);
    if (seen > limit) return give_up(ReadError{ReadError::Kind::Exceeds, {}}, seen);
    value.append(static_cast<const char*>(xcb_get_property_value(chunk->get())), n);
    if (xcb_flush(c) <= 0) return std::unexpected(failed(conn_.error()));
    if (check) {
      if (auto refused = check(value)) return give_up(ReadError{ReadError::Kind::Refused, std::move(*refused)}, seen);
    }
    deadline = Clock::now() + kWait;
  }
}

}  // namespace tandrill::clipboard_native::x11
