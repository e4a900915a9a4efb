// The portal side of the paste: the remote-desktop session, the key events,
// and the three operations that run them on a thread of their own.
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "portal_paste/portal_paste.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"

namespace tandrill::portal_paste {

namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Runs `body` on a new thread and waits for it. A thread that cannot start,
// or a body that throws, gives `fallback`.
template <class T, class Body>
T on_joined_thread(T fallback, Body&& body) {
  std::optional<T> out;
  try {
    std::thread worker([&] {
      try {
        out.emplace(body());
      } catch (...) {
        out.reset();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    return fallback;
  }
  return out ? std::move(*out) : std::move(fallback);
}

// Closes the connection on every way out. The request listeners hold it too
// (a request that ran out of time keeps listening), so only a close lets the
// connection, and with it their threads, go.
class Closing {
 public:
  explicit Closing(portal::ConnectionPtr connection) : connection_(std::move(connection)) {}
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing() {
    if (connection_) (void)connection_->close();
  }
  const portal::ConnectionPtr& get() const { return connection_; }
  // The close of a connection that served its purpose.
  Result<void> close() {
    auto closed = std::exchange(connection_, nullptr)->close();
    if (!closed) return std::unexpected(portal::failed(closed.error()));
    return {};
  }

 private:
  portal::ConnectionPtr connection_;
};

GVariant* empty_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const long long ns = duration.count() < 0 ? 0 : duration.count();
  long long unit = 1'000;
  const char* name = "µs";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    name = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    name = "ms";
  }
  // In thousandths of the unit, rounded to the nearest.
  const long long thousandths = (ns * 1000 + unit / 2) / unit;
  std::string out = std::to_string(thousandths / 1000);
  std::string decimals = std::to_string(1000 + thousandths % 1000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) out += "." + decimals;
  return out + name;
}

Result<std::string> Paster::start(const portal::ConnectionPtr& connection, const std::optional<std::string>& token) {
  auto session = portal::create_session(connection, kInterface, parts_.request);
  if (!session) return std::unexpected(session.error());

  auto selected = portal::request(
      connection, kInterface, "SelectDevices",
      [&](const std::string& handle_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (token) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
        return g_variant_new("(oa{sv})", session->c_str(), &options);
      },
      parts_.request);
  if (!selected) return std::unexpected(selected.error());

  auto started = portal::request(
      connection, kInterface, "Start",
      [&](const std::string& handle_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
        return g_variant_new("(osa{sv})", session->c_str(), "", &options);
      },
      parts_.request);
  if (!started) {
    // Declined, ended or unanswered: the old grant is not to be offered again.
    remember(std::nullopt);
    return std::unexpected(started.error());
  }
  remember(portal::text(*started, "restore_token"));
  return *session;
}

Result<void> Paster::press(const portal::ConnectionPtr& connection, const std::string& session, Keys keys) {
  const std::pair<std::int32_t, std::uint32_t> events[] = {
      {keys.modifier, 1}, {keys.key, 1}, {keys.key, 0}, {keys.modifier, 0}};
  Result<void> result;
  for (const auto& [code, state] : events) {
    auto sent = connection->call(portal::kPortalBus, portal::kPortalPath, kInterface, "NotifyKeyboardKeycode",
                                 g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), code, state), "()");
    // The release events go out even after a failed press, so no key is
    // left held down at the desktop.
    if (!sent) result = std::unexpected(portal::failed(sent.error()));
    parts_.sleep(kKeyGap);
  }
  return result;
}

Result<void> Paster::paste_on_thread() {
  const auto token = saved();
  if (!token) return {};
  const auto t0 = parts_.clock();
  auto connected = portal::connect(parts_.connect);
  if (!connected) return std::unexpected(connected.error());
  Closing connection(*connected);

  auto session = start(connection.get(), token);
  if (!session) {
    store();
    return std::unexpected(session.error());
  }
  const auto opened = parts_.clock() - t0;

  const bool shared = clipboard_native::linux_clipboard::share_text_with_terminals(parts_.env);
  const auto elapsed = parts_.clock() - t0;
  if (elapsed < kKeyDelay) parts_.sleep(kKeyDelay - elapsed);
  auto pressed = press(connection.get(), *session, keys_for(shared));
  base::log::debug(kLogTarget, "Pasted in " + format_duration(parts_.clock() - t0) + "; the desktop took " +
                                   format_duration(opened) + " to open the session");

  auto closed = connection.close();
  store();
  if (!pressed) return pressed;
  return closed;
}

Result<void> Paster::ask_on_thread() {
  auto connected = portal::connect(parts_.connect);
  if (!connected) return std::unexpected(connected.error());
  Closing connection(*connected);
  const auto token = saved();
  auto session = start(connection.get(), token);
  store();
  if (!session) return std::unexpected(session.error());
  return connection.close();
}

Result<void> Paster::paste() {
  return on_joined_thread<Result<void>>(failure(kPortalFailed), [this] { return paste_on_thread(); });
}

Result<void> Paster::ask() {
  return on_joined_thread<Result<void>>(failure(kPortalFailed), [this] { return ask_on_thread(); });
}

bool Paster::allowed() {
  return on_joined_thread(false, [this] { return saved().has_value(); });
}

namespace {

std::mutex program_mutex;
std::shared_ptr<Paster> program_paster;

}  // namespace

std::shared_ptr<Paster> program() {
  std::lock_guard lock(program_mutex);
  if (!program_paster) program_paster = std::make_shared<Paster>(program_parts(startup::program_services()));
  return program_paster;
}

void install(std::shared_ptr<Paster> paster) {
  std::lock_guard lock(program_mutex);
  program_paster = std::move(paster);
}

Result<void> paste() { return program()->paste(); }
Result<void> ask() { return program()->ask(); }
bool allowed() { return program()->allowed(); }

}  // namespace tandrill::portal_paste
