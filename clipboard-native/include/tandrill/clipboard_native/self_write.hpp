#pragma once
// Fingerprints of the program's own clipboard writes, so that the monitor
// does not capture its own echo.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tandrill/clipboard/replay.hpp"

namespace tandrill::clipboard_native::self_write {

using Fingerprint = std::uint64_t;
using Clock = std::chrono::steady_clock;

// Callers hold the application state's lock around every call.
class SelfWrites {
 public:
  static constexpr std::chrono::nanoseconds kLifetime = std::chrono::seconds(2);

  void remember(Fingerprint fingerprint, Clock::time_point now);
  bool contains(Fingerprint fingerprint, Clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  void expire(Clock::time_point now);
  std::vector<std::pair<Fingerprint, Clock::time_point>> entries_;
};

// CR LF counts as LF, so a text that comes back with other line ends still
// matches. `text` must be UTF-8.
Fingerprint text_hash(std::string_view text);
Fingerprint image_hash(std::uint64_t width, std::uint64_t height, std::string_view rgba);

// Of the first flavor of the first item: none, a fingerprint, or the error
// of decoding it.
std::expected<std::optional<Fingerprint>, std::string> snapshot_fingerprint(
    const clipboard::replay::ResolvedClipboardSnapshot& snapshot);

}  // namespace tandrill::clipboard_native::self_write
