#include "tandrill/clipboard_native/linux_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "tandrill/base/log.hpp"
#include "wayland_client.hpp"

namespace tandrill::clipboard_native::linux_watch {

namespace {

constexpr std::string_view kTarget = "tandrill_clipboard_native::linux_watch";
constexpr const char* kThreadName = "tandrill-watch";

class Watcher final : public DataControlChanges {
 public:
  Watcher(std::unique_ptr<wayland::Session> session, wayland::Fd cancel)
      : session_(std::move(session)), cancel_(std::move(cancel)) {}

  ~Watcher() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(cancel_.get(), &one, sizeof one);
      thread_.join();
    }
    offers_.release_all();
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  }

  // Binds the device and takes in the selection the compositor announces
  // to it, so that every later event is a change made after `start`.
  std::expected<void, wayland::Error> attach() {
    static const zwlr_data_control_device_v1_listener listener{&Watcher::on_data_offer, &Watcher::on_selection,
                                                               &Watcher::on_finished, &Watcher::on_primary};
    device_ = zwlr_data_control_manager_v1_get_data_device(session_->manager(), session_->seat());
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    return session_->roundtrip(wayland::deadline_from_now());
  }

  void launch() {
    thread_ = std::thread([this] { run(); });
  }

  std::expected<std::optional<clipboard::change::ClipboardChange>, std::string> next_change() override {
    // The end first: a change counted before the thread ended is then
    // already visible in the counter, and handed out before the failure.
    const bool ended = ended_.load(std::memory_order_acquire);
    const std::uint64_t counter = counter_.load(std::memory_order_acquire);
    if (counter != handed_out_) {
      handed_out_ = counter;
      return clipboard::change::ClipboardChange{counter};
    }
    if (ended) return std::unexpected("The desktop stopped reporting clipboard changes");
    return std::nullopt;
  }

  std::uint64_t selection_events() const override { return events_.load(std::memory_order_acquire); }

 private:
  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Watcher*>(data)->offers_.add(offer);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Watcher*>(data);
    // The offers are never read here: each is released once announced.
    self->offers_.release_through(offer);
    if (!self->seen_first_) {
      self->seen_first_ = true;
    } else if (offer != nullptr) {
      self->counter_.fetch_add(1, std::memory_order_release);
    }
    self->events_.fetch_add(1, std::memory_order_release);
  }
  static void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Watcher*>(data)->offers_.release_through(offer);
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) { static_cast<Watcher*>(data)->finished_ = true; }

  void run() {
    // Named, so that it can be told apart from the threads of the libraries
    // in the process (a debugger's thread list, the tests' thread counts).
    ::pthread_setname_np(::pthread_self(), kThreadName);
    if (auto failure = watch(); failure)
      base::log::warn(kTarget, "Clipboard monitor failed: " + *failure);
    ended_.store(true, std::memory_order_release);
  }

  // Nothing when cancelled, else why the watch ended.
  std::optional<std::string> watch() {
    wl_display* display = session_->display();
    while (true) {
      if (wl_display_dispatch_pending(display) < 0) return session_->failure().text;
      if (finished_) return std::string("The compositor ended clipboard control");
      if (wl_display_prepare_read(display) != 0) continue;
      short display_events = POLLIN;
      if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
          wl_display_cancel_read(display);
          return session_->failure().text;
        }
        display_events |= POLLOUT;
      }
      pollfd fds[2] = {{session_->fd(), display_events, 0}, {cancel_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        wl_display_cancel_read(display);
        if (errno == EINTR) continue;
        return std::string("Waiting for the compositor failed: ") + std::strerror(errno);
      }
      if ((fds[1].revents & POLLIN) != 0) {
        wl_display_cancel_read(display);
        return std::nullopt;
      }
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(display) < 0) {
          // Hand out what arrived before the compositor went away.
          wl_display_dispatch_pending(display);
          return session_->failure().text;
        }
      } else {
        wl_display_cancel_read(display);
      }
    }
  }

  std::unique_ptr<wayland::Session> session_;
  wayland::Fd cancel_;
  zwlr_data_control_device_v1* device_ = nullptr;
  // Watcher thread only (and `attach` before it starts).
  wayland::OfferBook offers_;
  bool seen_first_ = false;
  bool finished_ = false;
  std::atomic<std::uint64_t> counter_{0};
  std::atomic<std::uint64_t> events_{0};
  std::atomic<bool> ended_{false};
  // next_change only.
  std::uint64_t handed_out_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DataControlChanges> DataControlChanges::start(const EnvView& env) {
  if (!is_wayland(env)) return nullptr;
  auto session = wayland::Session::open(env, wayland::deadline_from_now());
  if (!session || (*session)->manager() == nullptr || (*session)->seat() == nullptr) return nullptr;
  wayland::Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel) return nullptr;
  auto watcher = std::make_unique<Watcher>(std::move(*session), std::move(cancel));
  if (!watcher->attach()) return nullptr;
  try {
    watcher->launch();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watcher;
}

}  // namespace tandrill::clipboard_native::linux_watch
