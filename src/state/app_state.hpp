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

namespace tandrill::state {

struct AppInnerState {
  std::filesystem::path staging_dir;
  std::optional<autostart::Manager> launch_at_login;
  std::optional<std::uint16_t> oauth_port;
  bool paste_on_select = true;
};

struct AppState {
  std::shared_ptr<base::Guarded<AppInnerState>> inner = std::make_shared<base::Guarded<AppInnerState>>();
  // Outside the lock: the monitor polls them, and no other data orders with them.
  std::atomic<bool> source_attribution_enabled{false};
  std::atomic<bool> clipboard_integration_enabled{false};

  AppState() = default;
  // Moves only before it is registered; nothing shares it yet.
  AppState(AppState&& other) noexcept
      : inner(std::move(other.inner)),
        source_attribution_enabled(other.source_attribution_enabled.load()),
        clipboard_integration_enabled(other.clipboard_integration_enabled.load()) {}
};

// The text every command gives for a poisoned AppState lock.
std::string lock_failed(std::string_view error);

}  // namespace tandrill::state
