#pragma once

// The state that the clipboard monitor, the write-back, sign-in and the
// settings commands share. More fields arrive with their subsystems.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "autostart/autostart.hpp"
#include "tandrill/base/guarded.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tandrill/clipboard_native/self_write.hpp"

namespace tandrill::state {

struct AppInnerState {
  std::filesystem::path staging_dir;
  std::optional<autostart::Manager> launch_at_login;
  std::optional<std::uint16_t> oauth_port;
  bool paste_on_select = true;
};

// What a capture holds from its read to its own-write check, and a
// write-back from its write to its `remember`. Apart from AppInnerState,
// because a read can wait seconds on a slow owner and the window's quick
// commands must not wait with it.
struct ClipboardAccess {
  // The capture side's handle, opened on the first read.
  std::unique_ptr<clipboard_native::linux_clipboard::ClipboardHandle> capture_handle;
  clipboard_native::self_write::SelfWrites self_writes;
};

struct AppState {
  std::shared_ptr<base::Guarded<AppInnerState>> inner = std::make_shared<base::Guarded<AppInnerState>>();
  std::shared_ptr<base::Guarded<ClipboardAccess>> clipboard = std::make_shared<base::Guarded<ClipboardAccess>>();
  // Outside the lock: the monitor polls them, and no other data orders with them.
  std::atomic<bool> source_attribution_enabled{false};
  std::atomic<bool> clipboard_integration_enabled{false};

  AppState() = default;
  // Moves only before it is registered; nothing shares it yet.
  AppState(AppState&& other) noexcept
      : inner(std::move(other.inner)),
        clipboard(std::move(other.clipboard)),
        source_attribution_enabled(other.source_attribution_enabled.load()),
        clipboard_integration_enabled(other.clipboard_integration_enabled.load()) {}
};

// The text every command gives for a poisoned AppState lock.
std::string lock_failed(std::string_view error);

// The text for a poisoned clipboard lock.
inline constexpr std::string_view kClipboardUnavailable = "Clipboard state is unavailable";

}  // namespace tandrill::state
