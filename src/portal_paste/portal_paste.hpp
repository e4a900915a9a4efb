#pragma once

// tandrill::portal_paste: the paste on Wayland, through the desktop's
// RemoteDesktop portal (log target "tandrill::portal_paste").
//
// The desktop grants a keyboard-only remote-desktop session once, with the
// user's consent (ask), and answers a restore token with it. The token is
// the remembered permission: kept in the secret store, and sent back with
// every later session so that the desktop opens it without asking again.
// Each paste opens such a session on a connection of its own, sends the
// paste keystroke as four key events, and closes the connection.
//
// paste, ask and allowed each do their portal work on a new thread that they
// join; the caller blocks for as long as the desktop takes (up to a portal
// request's wait for each of CreateSession, SelectDevices and Start), so they
// belong on the blocking pool, never on the task pool or the main thread.
//
// The restore token is a secret: it goes only to the secret store and to the
// portal, never into a log line, an error text or a reply.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "portal/portal.hpp"
#include "startup/services.hpp"
#include "tandrill/base/guarded.hpp"
#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::portal_paste {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kLogTarget = "tandrill::portal_paste";
inline constexpr std::string_view kInterface = "org.freedesktop.portal.RemoteDesktop";
// The secret-store account of the restore token.
inline constexpr std::string_view kAccount = "paste_permission";
// The answer of a portal thread that could not start or that died.
inline constexpr std::string_view kPortalFailed = "The desktop portal failed";

// SelectDevices: the keyboard alone, and a grant kept until the user revokes it.
inline constexpr std::uint32_t kKeyboard = 1;
inline constexpr std::uint32_t kPersistUntilRevoked = 2;

// From the start of a paste to its keystroke; the session's opening counts.
inline constexpr std::chrono::milliseconds kKeyDelay{200};
// After each key event, so the desktop delivers them one by one.
inline constexpr std::chrono::milliseconds kKeyGap{10};

// A modifier and a key, as evdev key codes.
struct Keys {
  std::int32_t modifier = 0;
  std::int32_t key = 0;
  friend bool operator==(const Keys&, const Keys&) = default;
};
inline constexpr Keys kShiftInsert{42, 110};
inline constexpr Keys kCtrlV{29, 47};
// Shift+Insert when the clipboard's text was also put into the primary
// selection (terminals paste that), else Ctrl+V.
constexpr Keys keys_for(bool shared_with_terminals) { return shared_with_terminals ? kShiftInsert : kCtrlV; }

// ---------------------------------------------------------------------------
// The secret store, as the paste uses it: open an entry, then read, write or
// remove it. Every failure is a text ("{kind}: {store's error}").

class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // The secret; none when the entry does not exist.
  virtual Result<std::optional<std::string>> get() = 0;
  // Replaces any earlier secret.
  virtual Result<void> set(const std::string& secret) = 0;
  // A missing entry counts as removed.
  virtual Result<void> remove() = 0;
};

class Vault {
 public:
  virtual ~Vault() = default;
  virtual Result<std::unique_ptr<SecretEntry>> open(const std::string& service, const std::string& account) = 0;
};

// The vault over the secret-store slots of the program's services.
std::shared_ptr<Vault> services_vault(std::shared_ptr<startup::Services> services);

// ---------------------------------------------------------------------------

// The remembered permission: not yet read from the secret store, or read and
// then none or a restore token.
struct Permission {
  bool read = false;
  std::optional<std::string> token;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// What a Paster is built over. The program's (program_parts) are the
// services' secret store under the application identifier, the steady
// clock, real sleeps and the process environment.
struct Parts {
  std::shared_ptr<Vault> vault;
  // The secret-store service: the application identifier.
  std::string service;
  Clock clock;
  Sleeper sleep;
  // The session environment: the bus the portal is reached on, and the
  // clipboard whose text is shared with terminals.
  clipboard_native::EnvView env = clipboard_native::EnvView::process();
  // The desktop-entry pause of the portal connection; its env is replaced by
  // `env`.
  portal::ConnectOptions connect;
  // How long each request waits for the desktop's answer.
  portal::RequestOptions request;
};

Parts program_parts(std::shared_ptr<startup::Services> services);

// "1.5s", "203.117ms", "850µs": the largest of these units in which the
// value is at least 1 (µs below that), with up to three decimals.
std::string format_duration(std::chrono::nanoseconds duration);

class Paster {
 public:
  explicit Paster(Parts parts);
  Paster(const Paster&) = delete;
  Paster& operator=(const Paster&) = delete;

  // The remembered token; the first call reads the secret store (a failure
  // logs one warning and reads as none). A poisoned lock is read through.
  std::optional<std::string> saved();
  // Memory only.
  void remember(std::optional<std::string> token);
  // Writes the remembered token to the secret store, or removes the entry
  // when there is none; a failure is only a warning.
  void store();

  // CreateSession, SelectDevices (with `token` as restore_token when there is
  // one) and Start; gives the session handle. A failed Start forgets the
  // permission, a granted one remembers the token it answered (or none).
  Result<std::string> start(const portal::ConnectionPtr& connection, const std::optional<std::string>& token);
  // The four key events, each followed by kKeyGap; all four are sent even
  // when one fails, and the last failure is the result.
  Result<void> press(const portal::ConnectionPtr& connection, const std::string& session, Keys keys);

  // Without a remembered token, nothing (and success). Otherwise opens a
  // session from the token, shares the clipboard's text with terminals,
  // waits until kKeyDelay after the start, presses the keys, closes the
  // connection and stores the permission.
  Result<void> paste();
  // Opens a session (the desktop may ask the user), stores the permission
  // whatever came of it, and closes the connection. No key is sent.
  Result<void> ask();
  // Whether a token is remembered; false for any failure.
  bool allowed();

  // The remembered permission itself, for tests.
  base::Guarded<Permission>& permission() { return permission_; }

 private:
  base::Guarded<Permission>::Guard lock();
  std::optional<std::string> read_vault();
  Result<void> paste_on_thread();
  Result<void> ask_on_thread();

  Parts parts_;
  base::Guarded<Permission> permission_;
};

// The program's one instance: the installed one, else one over
// program_parts(startup::program_services()).
std::shared_ptr<Paster> program();
// Start-up installs the instance over the program's services.
void install(std::shared_ptr<Paster> paster);

// The program's instance.
Result<void> paste();
Result<void> ask();
bool allowed();

}  // namespace tandrill::portal_paste
