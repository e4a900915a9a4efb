#pragma once
// Bursts of clipboard changes folded into one action: the change source
// sends empty ticks, and `coalesce` acts once the ticks have gone quiet.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tandrill::clipboard_native::self_write {

using TickClock = std::chrono::steady_clock;

namespace detail {

struct TickState {
  std::mutex mutex;
  std::condition_variable ready;
  std::uint64_t pending = 0;
  // Arrival times of the oldest and newest pending tick.
  TickClock::time_point first{};
  TickClock::time_point last{};
  bool closed = false;
};

}  // namespace detail

// The one sending end. Sending never blocks; dropping or closing it closes
// the channel, and a send after that is ignored.
class TickSender {
 public:
  explicit TickSender(std::shared_ptr<detail::TickState> state) : state_(std::move(state)) {}
  TickSender(TickSender&& other) noexcept = default;
  TickSender& operator=(TickSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  TickSender(const TickSender&) = delete;
  TickSender& operator=(const TickSender&) = delete;
  ~TickSender() { close(); }

  void send() const;
  void close();

 private:
  std::shared_ptr<detail::TickState> state_;
};

class TickReceiver {
 public:
  explicit TickReceiver(std::shared_ptr<detail::TickState> state) : state_(std::move(state)) {}

  struct Received {
    enum class Kind { Ticks, Quiet, Closed };
    Kind kind = Kind::Closed;
    // Ticks: when the newest of them arrived.
    TickClock::time_point last{};
  };

  // Takes every pending tick, waiting for one as long as needed; with a
  // deadline, Quiet once it has passed. A tick that arrived after the
  // deadline is left for the next call even when this thread wakes late,
  // so a slow wake-up never merges two bursts. Closed only once no tick is
  // pending.
  Received receive(std::optional<TickClock::time_point> deadline);

 private:
  std::shared_ptr<detail::TickState> state_;
};

std::pair<TickSender, TickReceiver> tick_channel();

// `now + window`, or none when the clock cannot represent it.
std::optional<TickClock::time_point> deadline_after(TickClock::time_point now, std::chrono::nanoseconds window);

// Calls `action` once per burst, `window` after the burst's last tick, and
// returns when the channel is closed. A burst still open at the close is
// acted on before it returns.
template <class Action>
void coalesce(TickReceiver& receiver, std::chrono::nanoseconds window, Action&& action) {
  using Kind = TickReceiver::Received::Kind;
  while (true) {
    auto got = receiver.receive(std::nullopt);
    if (got.kind == Kind::Closed) return;
    while (true) {
      // Restarted from the moment the newest tick arrived, not from when
      // this thread saw it.
      const auto next = receiver.receive(deadline_after(got.last, window));
      if (next.kind != Kind::Ticks) break;
      got = next;
    }
    action();
  }
}

}  // namespace tandrill::clipboard_native::self_write
