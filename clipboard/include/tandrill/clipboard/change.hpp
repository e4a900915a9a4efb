#pragma once
// A clipboard change source that the monitor polls: it reports that the
// clipboard changed, never what it holds. The capture reads the contents.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tandrill::clipboard::change {

// A change notice. Sources that count changes fill `counter`; several
// changes between two polls give one notice carrying the latest count.
struct ClipboardChange {
  std::uint64_t counter = 0;
};

class ChangeTriggeredCapture {
 public:
  virtual ~ChangeTriggeredCapture() = default;
  // Never blocks: a notice, nothing new, or the error that ended the source.
  virtual std::expected<std::optional<ClipboardChange>, std::string> next_change() = 0;
};

}  // namespace tandrill::clipboard::change
