/*
 * Merges bursts of ticks into one pending count, kept under a mutex that sender and receiver
 * share. send() notes the times of the first and last tick since the previous delivery, and
 * receive() returns the last one and resets the count.
 */
#include "tandrill/clipboard_native/ticks.hpp"

namespace tandrill::clipboard_native::self_write {

void TickSender::send() const {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    const auto now = TickClock::now();
    if (state_->pending == 0) state_->first = now;
    state_->last = now;
    ++state_->pending;
  }
  state_->ready.notify_all();
}

void TickSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

TickReceiver::Received TickReceiver::receive(std::optional<TickClock::time_point> deadline) {
  using Kind = Received::Kind;
  std::unique_lock lock(state_->mutex);
  while (true) {
    if (state_->pending > 0) {
      // A tick first sent after the deadline stays pending for the next receive.
      if (deadline && state_->first > *deadline) return {Kind::Quiet, {}};
      state_->pending = 0;
      return {Kind::Ticks, state_->last};
    }
    // Checked after pending, so ticks sent before the close are still delivered.
    if (state_->closed) return {Kind::Closed, {}};
    if (!deadline) {
      state_->ready.wait(lock);
      continue;
    }
    if (TickClock::now() >= *deadline) return {Kind::Quiet, {}};
    state_->ready.wait_until(lock, *deadline);
  }
}

std::pair<TickSender, TickReceiver> tick_channel() {
  auto state = std::make_shared<detail::TickState>();
  return {TickSender(state), TickReceiver(state)};
}

std::optional<TickClock::time_point> deadline_after(TickClock::time_point now, std::chrono::nanoseconds window) {
  const auto room = TickClock::time_point::max() - now;
  // A larger window would overflow the clock; nullopt, passed to receive(), means waiting without
  // a deadline.
  if (window > room) return std::nullopt;
  return now + std::chrono::duration_cast<TickClock::duration>(window);
}

}  // namespace tandrill::clipboard_native::self_write
