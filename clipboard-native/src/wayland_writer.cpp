/*
 * Offers data as a clipboard selection and serves pastes of it from a dispatch thread of its own.
 * set() queues a Job under mutex_, wakes the thread through an eventfd and waits for the
 * compositor's answer. run() turns jobs into data sources, dispatches Wayland events and feeds the
 * pipes of pending pastes without blocking. The mutex guards jobs_, stopping_, ended_ and a job's
 * done flag, while sources, offers and sends belong to the dispatch thread as long as it runs.
 */
#include "wayland_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tandrill::clipboard_native::wayland {

// Listener data of one data source. It lives on the heap in sources_, so its address holds until
// the proxy is destroyed.
struct Writer::Source {
  Writer* writer;
  zwlr_data_control_source_v1* proxy;
  std::shared_ptr<const Offers> offers;
};

// One paste being served: the reader's pipe, written as it drains.
struct Writer::Send {
  Fd fd;
  std::shared_ptr<const std::string> bytes;
  std::size_t written = 0;
};

// A write handed to the dispatch thread, answered through the writer's
// condition variable.
struct Writer::Job {
  linux_clipboard::Selection selection;
  std::shared_ptr<const Offers> offers;
  // Set by take_job and null again once answered; the destructor destroys a callback that is still
  // waiting.
  wl_callback* sync = nullptr;
  Writer* writer = nullptr;
  bool taken = false;  // dispatch thread only
  // Guarded by the writer's mutex_, as set() reads it from another thread.
  bool done = false;
};

std::expected<std::unique_ptr<Writer>, Error> Writer::start(const EnvView& env) {
  const Deadline deadline = deadline_from_now();
  auto session = Session::open(env, deadline);
  if (!session) return std::unexpected(session.error());
  if ((*session)->manager() == nullptr)
    return std::unexpected(Error{Error::Kind::MissingProtocol, "The compositor offers no data control"});
  if ((*session)->seat() == nullptr) return std::unexpected(Error{Error::Kind::NoSeat, "The compositor has no seat"});
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake)
    return std::unexpected(Error{Error::Kind::Failed, std::string("Could not make an eventfd: ") + std::strerror(errno)});
  // From here on an early return runs the destructor, which copes with a missing device or thread.
  std::unique_ptr<Writer> writer(new Writer(std::move(*session), std::move(wake)));
  // Both selection events share a handler, since either one only leads to releasing offers.
  static const zwlr_data_control_device_v1_listener listener{&Writer::on_data_offer, &Writer::on_selection,
                                                             &Writer::on_finished, &Writer::on_selection};
  writer->device_ =
      zwlr_data_control_manager_v1_get_data_device(writer->session_->manager(), writer->session_->seat());
  zwlr_data_control_device_v1_add_listener(writer->device_, &listener, writer.get());
  // Takes in the offers announced to the new device while no other thread dispatches this
  // connection yet.
  if (auto done = writer->session_->roundtrip(deadline); !done) return std::unexpected(done.error());
  try {
    writer->thread_ = std::thread([w = writer.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(Error{Error::Kind::Failed, std::string("Could not start the clipboard thread: ") + e.what()});
  }
  return writer;
}

Writer::Writer(std::unique_ptr<Session> session, Fd wake) : session_(std::move(session)), wake_(std::move(wake)) {}

Writer::~Writer() {
  // Not joinable if start() failed before the thread ran. Otherwise the join must come first, as
  // the cleanup below touches what the thread uses without a lock.
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  for (const auto& source : sources_) zwlr_data_control_source_v1_destroy(source->proxy);
  sources_.clear();
  offers_.release_all();
  {
    std::lock_guard lock(mutex_);
    // Jobs still listed had no answer.
    for (const auto& job : jobs_)
      if (job->sync != nullptr) wl_callback_destroy(job->sync);
  }
  // session_ is a member and goes only after this body, so the connection is still there for the
  // proxies destroyed here.
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
}

// Raises the eventfd's counter, which ends the poll in run(). The result can be ignored: a write
// refused because the counter is full leaves the descriptor readable anyway.
void Writer::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

std::expected<void, std::string> Writer::set(linux_clipboard::Selection selection, Offers offers) {
  if (selection == linux_clipboard::Selection::Primary && session_->manager_version() < 2)
    return std::unexpected("The compositor offers no primary selection to clipboard managers");
  auto job = std::make_shared<Job>();
  job->selection = selection;
  job->offers = std::make_shared<const Offers>(std::move(offers));
  job->writer = this;
  std::unique_lock lock(mutex_);
  // Tested under the same lock as the push, so no job is queued once the thread has given its
  // reason for ending.
  if (ended_) return std::unexpected(*ended_);
  // The list holds its own share, so the job outlives a set() that stops waiting. A timeout does
  // not withdraw the write, which may still take effect.
  jobs_.push_back(job);
  lock.unlock();
  wake();
  lock.lock();
  // Each answer wakes all waiting callers, so the predicate looks at this caller's own job.
  answered_.wait_until(lock, deadline_from_now(), [&] { return job->done || ended_.has_value(); });
  // Tested before ended_, so a write that was answered counts as done even if the connection ended
  // right after.
  if (job->done) return {};
  if (ended_) return std::unexpected(*ended_);
  return std::unexpected("The compositor did not answer");
}

// ---------------------------------------------------------------- dispatch thread

void Writer::take_job(const std::shared_ptr<Job>& job) {
  // The job stays in jobs_ until its sync is answered; without this mark the next pass of run()
  // would take it again.
  job->taken = true;
  auto source = std::make_unique<Source>(
      Source{this, zwlr_data_control_manager_v1_create_data_source(session_->manager()), job->offers});
  static const zwlr_data_control_source_v1_listener listener{&Writer::on_send, &Writer::on_cancelled};
  zwlr_data_control_source_v1_add_listener(source->proxy, &listener, source.get());
  // The types must be offered before the source is set as a selection; the protocol makes a later
  // offer an error.
  for (const auto& [type, bytes] : *job->offers) zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
  if (job->selection == linux_clipboard::Selection::Primary)
    zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
  else
    zwlr_data_control_device_v1_set_selection(device_, source->proxy);
  sources_.push_back(std::move(source));
  // The answer to this sync says the compositor has taken the selection.
  job->sync = wl_display_sync(session_->display());
  static const wl_callback_listener sync_listener{[](void* data, wl_callback* callback, std::uint32_t) {
    auto* j = static_cast<Job*>(data);
    wl_callback_destroy(callback);
    std::lock_guard lock(j->writer->mutex_);
    j->sync = nullptr;
    j->done = true;
    const auto it = std::find_if(j->writer->jobs_.begin(), j->writer->jobs_.end(),
                                 [&](const auto& p) { return p.get() == j; });
    if (it != j->writer->jobs_.end()) j->writer->jobs_.erase(it);
    j->writer->answered_.notify_all();
  }};
  wl_callback_add_listener(job->sync, &sync_listener, job.get());
}

void Writer::on_send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
  auto* source = static_cast<Source*>(data);
  // Takes ownership at once, so each early return closes the pipe and the reader sees an end of
  // file.
  Fd pipe(fd);
  const auto it = std::find_if(source->offers->begin(), source->offers->end(),
                               [&](const auto& offer) { return offer.first == type; });
  // sends_ is null except while run() is in its loop.
  if (it == source->offers->end() || source->writer->sends_ == nullptr) return;
  // Served from the poll loop: a reader that is slow, or never reads, must
  // not hold up the connection.
  const int flags = ::fcntl(pipe.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  source->writer->sends_->push_back(Send{std::move(pipe), it->second, 0});
}

// Comes when another source replaces this one, also one from a later set(). Removing it here keeps
// sources_ from growing with each write.
void Writer::on_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
  auto* source = static_cast<Source*>(data);
  Writer* writer = source->writer;
  zwlr_data_control_source_v1_destroy(proxy);
  // Pastes already under way keep their own share of the bytes.
  writer->sources_.remove_if([&](const auto& s) { return s.get() == source; });
}

void Writer::on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Writer*>(data)->offers_.add(offer);
}

// The writer never reads through its own device: every offer it is shown
// is released as soon as its selection is announced.
void Writer::on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Writer*>(data)->offers_.release_through(offer);
}

void Writer::on_finished(void* data, zwlr_data_control_device_v1*) {
  // Only a flag: run() looks at it after dispatching and ends the writer there.
  static_cast<Writer*>(data)->device_finished_ = true;
}

// Tries each pipe without looking at its poll result, as a full one just answers EAGAIN. For
// 100000 bytes and an empty 65536-byte pipe, the first pass writes 65536, and the other 34464
// follow as the reader drains it.
void Writer::serve(std::vector<Send>& sends) {
  for (auto& send : sends) {
    while (send.fd && send.written < send.bytes->size()) {
      const ssize_t n =
          ::write(send.fd.get(), send.bytes->data() + send.written, send.bytes->size() - send.written);
      if (n > 0) {
        send.written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        // The reader went away (EPIPE) or the pipe failed: drop this paste.
        send.fd.reset();
      }
    }
    // Closing the pipe tells the reader that the value is complete. This also covers an empty
    // value, for which the loop above never runs.
    if (send.written == send.bytes->size()) send.fd.reset();
  }
  std::erase_if(sends, [](const Send& s) { return !s.fd; });
}

// The first reason is kept, so the general one at the end of run() does not replace a more exact
// one. Waiting set() calls wake and return it.
void Writer::end(std::string why) {
  std::lock_guard lock(mutex_);
  if (!ended_) ended_ = std::move(why);
  answered_.notify_all();
}

void Writer::run() {
  // A reader that closes its pipe early must cost an EPIPE here, never the
  // process; the program also ignores SIGPIPE process-wide.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  wl_display* display = session_->display();
  std::vector<Send> sends;
  // Lets on_send, which runs inside the dispatch calls below, add pastes to this local list.
  sends_ = &sends;
  std::vector<pollfd> fds;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) {
        lock.unlock();
        // What the last pass read may announce new objects (the offers of
        // a selection made meanwhile). Handed to their listeners now, they
        // are released with the writer; left in the queue, the connection's
        // end would drop the events and leak the objects they made.
        wl_display_dispatch_pending(display);
        break;
      }
      // Copied so that take_job runs without the mutex held.
      std::vector<std::shared_ptr<Job>> fresh;
      for (const auto& job : jobs_)
        if (!job->taken) fresh.push_back(job);
      lock.unlock();
      for (const auto& job : fresh) take_job(job);
    }
    if (wl_display_dispatch_pending(display) < 0) {
      end(session_->failure().text);
      break;
    }
    if (device_finished_) {
      end("The compositor ended clipboard control");
      break;
    }
    // Events are already queued; go round and dispatch them first.
    if (wl_display_prepare_read(display) != 0) continue;
    short display_events = POLLIN;
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        end(session_->failure().text);
        break;
      }
      // The socket is full: wait for room as well and flush on the next pass. Waiting right here
      // would hold up the pastes.
      display_events |= POLLOUT;
    }
    fds.clear();
    // The connection and the eventfd must stay at indexes 0 and 1, which are read after the poll.
    // The list is rebuilt on each pass because sends changes.
    fds.push_back({session_->fd(), display_events, 0});
    fds.push_back({wake_.get(), POLLIN, 0});
    for (const auto& send : sends) fds.push_back({send.fd.get(), POLLOUT, 0});
    // There is no timeout: a new job or a stop gets through only because wake() makes the eventfd
    // readable.
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      end(std::string("Waiting for the compositor failed: ") + std::strerror(errno));
      break;
    }
    // Errors and hang-ups are read too, so that the failure comes to light there. If only a pipe,
    // the eventfd or room to write ended the poll, the prepared read is cancelled.
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (wl_display_read_events(display) < 0) {
        end(session_->failure().text);
        break;
      }
    } else {
      wl_display_cancel_read(display);
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      // Resets the counter to 0, or poll would return at once from then on. Several wakes may
      // merge into one, as the next pass looks at stopping_ and all jobs.
      [[maybe_unused]] const auto r = ::read(wake_.get(), &count, sizeof count);
    }
    serve(sends);
  }
  // The list ends with this function, so the pointer must not outlive it.
  sends_ = nullptr;
  end("The clipboard connection was closed");
}

}  // namespace tandrill::clipboard_native::wayland
