/*
 * Runs the local listener that receives the browser's redirect at the end of an OAuth sign-in.
 * Starting makes a page and a fresh nonce, stops the recorded listener, starts a new one and
 * records its port in the application state; the reply carries the port and the nonce. When the
 * redirect arrives, on_callback checks it against that nonce and emits the code to the window. The
 * recorded port is shared by start, stop and callback and is touched only under the state lock,
 * while listeners are started and stopped outside it.
 */
#include "commands/oauth.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/user/services/oauth.hpp"

namespace tandrill::commands {
namespace {

namespace json = base::json;
namespace oauth = user::services::oauth;

const base::log::Logger kLog{"tandrill::commands"};

// The listener's callback: at most once per listener, on its thread.
void on_callback(shell::App app, const std::shared_ptr<std::atomic<int>>& own_port, const std::string& nonce,
                 const local_items::Emitter& emit, const std::string& address) {
  // Only this listener's own record is cleared: a newer start may have
  // recorded another port by now, and that listener must stay stoppable.
  if (auto* s = app.try_state<state::AppState>()) {
    if (auto guard = s->inner->lock()) {
      // -1 means that start_oauth_server has not stored the port yet; it records the port only
      // after that, so there is nothing of this listener's to clear. With 5000 here and 6000
      // recorded, the newer record stays.
      const int mine = own_port->load();
      if (mine >= 0 && (*guard)->oauth_port == static_cast<std::uint16_t>(mine)) (*guard)->oauth_port.reset();
    }
  }
  // Runs after the lock is released. A refused address is only logged, and the window gets no
  // event for it.
  auto code = oauth::parse_callback(address, nonce);
  if (!code) {
    kLog.error("OAuth callback refused: " + code.error());
    return;
  }
  kLog.debug("OAuth code received");
  if (auto r = emit(app, oauth::kOauthTokenEvent, oauth::to_json(oauth::OauthCallback{std::move(*code)})); !r)
    kLog.error("Failed to deliver the OAuth code to the window: " + r.error());
}

std::expected<shell::Value, std::string> start_oauth_server(shell::Invocation& inv, const OauthBindings& b) {
  auto redirect_url = json::required_arg(inv.json(), "redirectUrl", json::read_string);
  if (!redirect_url) return std::unexpected(redirect_url.error());
  kLog.debug("Starting OAuth server");
  // The redirect, the page and the nonce are settled before the old listener is touched, so a bad
  // argument leaves a running sign-in alone.
  auto target = oauth::redirect_target(*redirect_url);
  if (!target) return std::unexpected(target.error());
  std::string page = oauth::redirect_page(*target);
  auto nonce = new_oauth_nonce(b.random);
  if (!nonce) return std::unexpected(nonce.error());

  auto app = inv.app();
  auto& s = app.state<state::AppState>();
  std::optional<std::uint16_t> previous;
  {
    auto guard = s.inner->lock();
    if (!guard) return std::unexpected(state::lock_failed(guard.error().message()));
    // Reading and clearing in one step under the lock means two overlapping calls cannot both take
    // the same port.
    previous = std::exchange((*guard)->oauth_port, std::nullopt);
  }
  // Done outside the lock, which that listener's own callback also takes.
  if (previous) stop_listener(b, *previous);

  // The callback is built before the port is known and runs on another thread, so both share this
  // atomic, which start fills in afterwards.
  auto own_port = std::make_shared<std::atomic<int>>(-1);
  auto port = b.start(std::move(page), [app, own_port, nonce = *nonce, emit = b.emit](std::string address) {
    on_callback(app, own_port, nonce, emit, address);
  });
  if (!port) return std::unexpected(port.error());
  own_port->store(*port);
  kLog.debug("OAuth server started on port: " + std::to_string(*port));

  std::optional<std::uint16_t> overlapping;
  {
    auto guard = s.inner->lock();
    if (!guard) return std::unexpected(state::lock_failed(guard.error().message()));
    // If two starts both found no record, the first stores 5000 and the second stores 6000 and
    // gets 5000 back to stop. An equal port is the one just started, so it must not be stopped.
    overlapping = std::exchange((*guard)->oauth_port, *port);
  }
  // Another start recorded its listener meanwhile: only the last one stays.
  if (overlapping && *overlapping != *port) stop_listener(b, *overlapping);

  shell::Value out = shell::Value::object();
  out["port"] = *port;
  // The same nonce that the callback is checked with.
  out["state"] = *nonce;
  return out;
}

std::expected<shell::Value, std::string> stop_oauth_server(shell::Invocation& inv, const OauthBindings& b) {
  auto& s = inv.app().state<state::AppState>();
  std::optional<std::uint16_t> port;
  {
    auto guard = s.inner->lock();
    if (!guard) return std::unexpected(state::lock_failed(guard.error().message()));
    port = std::exchange((*guard)->oauth_port, std::nullopt);
  }
  // With no port recorded there is nothing to stop, and the command still succeeds with null.
  if (port) stop_listener(b, *port);
  return nullptr;
}

}  // namespace

RandomSource system_random() {
  return [](std::span<std::uint8_t> bytes) -> std::expected<void, int> {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      // getrandom may fill only part of the span or be interrupted by a signal, so the loop goes
      // on from the first unfilled byte. Other errors return errno for the caller to put into
      // words.
      const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      filled += static_cast<std::size_t>(n);
    }
    return {};
  };
}

std::expected<std::string, std::string> new_oauth_nonce(const RandomSource& random) {
  std::array<std::uint8_t, oauth::kNonceBytes> bytes{};
  // Without random bytes there is no nonce, and start_oauth_server gives up before starting a
  // listener.
  if (auto r = random(bytes); !r)
    return std::unexpected("Could not create a sign-in nonce: " + std::string(std::strerror(r.error())));
  return oauth::nonce_hex(bytes);
}

OauthBindings program_oauth_bindings() {
  OauthBindings b;
  b.random = system_random();
  b.start = [](std::string page, shell::loopback::ReportHandler on_report) {
    return shell::loopback::start(std::move(page), std::move(on_report));
  };
  b.stop = [](std::uint16_t port) { return shell::loopback::stop(port); };
  b.emit = local_items::app_emitter();
  return b;
}

// Returns nothing because a failed stop is expected: the listener may have ended by itself after
// its callback. The failure is logged and callers carry on.
void stop_listener(const OauthBindings& bindings, std::uint16_t port) {
  if (auto r = bindings.stop(port); !r)
    kLog.debug("OAuth listener on port " + std::to_string(port) + " was already stopped: " + r.error());
}

// For callers that hold no bindings; it acts on the program's real listeners.
void stop_listener(std::uint16_t port) { stop_listener(program_oauth_bindings(), port); }

void register_oauth_commands(CommandRouter& router, OauthBindings bindings) {
  auto shared = std::make_shared<const OauthBindings>(std::move(bindings));
  // Turns a body that returns std::expected into a handler. The body borrows inv by reference, so
  // inv is still here to resolve or reject. It runs directly on the calling thread, not on the
  // blocking pool.
  auto wrap = [shared](auto body) {
    return [shared, body](shell::Invocation inv) {
      auto r = body(inv, *shared);
      if (r)
        inv.resolve(*r);
      else
        inv.reject(shell::Value(r.error()));
    };
  };
  router.register_handler("start_oauth_server", wrap(start_oauth_server));
  router.register_handler("stop_oauth_server", wrap(stop_oauth_server));
}

}  // namespace tandrill::commands
