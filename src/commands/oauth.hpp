#pragma once

// The browser sign-in's native commands: start_oauth_server starts the
// shell's loopback listener for one attempt and records its port in the app
// state; stop_oauth_server ends it. The listener's callback checks the
// address the browser came back with and hands the code to every window as
// "oauth_token".

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "commands/router.hpp"
#include "local_items/changes.hpp"
#include "tandrill/shell/loopback.hpp"

namespace tandrill::commands {

// Fills the bytes from a cryptographically secure source, or gives errno.
using RandomSource = std::function<std::expected<void, int>(std::span<std::uint8_t> bytes)>;
// getrandom(2), retried on EINTR.
RandomSource system_random();

// 32 lower-case hex digits from 16 random bytes, or "Could not create a
// sign-in nonce: {strerror}".
std::expected<std::string, std::string> new_oauth_nonce(const RandomSource& random = system_random());

// What the commands reach outside themselves.
struct OauthBindings {
  RandomSource random;
  std::function<std::expected<std::uint16_t, std::string>(std::string page, shell::loopback::ReportHandler)> start;
  std::function<std::expected<void, std::string>(std::uint16_t port)> stop;
  local_items::Emitter emit;
};

// The system random source, the shell's listener with its default limits,
// and the shell's emit to every window.
OauthBindings program_oauth_bindings();

// Asks the listener on `port` to stop; a failure is only logged at debug level.
void stop_listener(const OauthBindings& bindings, std::uint16_t port);
void stop_listener(std::uint16_t port);

void register_oauth_commands(CommandRouter& router, OauthBindings bindings = program_oauth_bindings());

}  // namespace tandrill::commands
