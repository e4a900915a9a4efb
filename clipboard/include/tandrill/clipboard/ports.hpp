#pragma once
// The clipboard library's port to a system clipboard.

#include <expected>
#include <string>

#include "tandrill/clipboard/replay.hpp"

namespace tandrill::clipboard::ports {

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  virtual std::expected<void, std::string> write(const replay::ResolvedClipboardSnapshot& snapshot) = 0;
};

}  // namespace tandrill::clipboard::ports
