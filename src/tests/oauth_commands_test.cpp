// The sign-in listener commands through the router on a headless app, with
// the shell's real loopback listener on real sockets and a recording emitter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "commands/oauth.hpp"
#include "commands/router.hpp"
#include "context/context.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/user/services/oauth.hpp"

using namespace tandrill;
using namespace std::chrono_literals;
using shell::Value;
namespace blog = base::log;

namespace {

template <class F>
bool until(F ready, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

int connect_local(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool refuses(std::uint16_t port) {
  int fd = connect_local(port);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

// What the page's script sends: the page's own address.
void report(std::uint16_t port, const std::string& address) {
  int fd = connect_local(port);
  ASSERT_GE(fd, 0) << "listener on " << port << " is gone";
  const std::string req = "POST /report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nTandrill-Report: 1\r\nContent-Length: " + std::to_string(address.size()) + "\r\n\r\n" +
                          address;
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // The report is never answered; the listener closes the connection.
  char buf[64];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> got;
  std::string fail;  // when set, every emit fails with it
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

struct Fixture {
  shell::App app = shell::App::headless(*context::build());
  std::shared_ptr<Events> events = std::make_shared<Events>();
  commands::CommandRouter router;
  blog::Capture capture;

  Fixture() {
    app.manage(state::AppState{});
    commands::register_oauth_commands(router, bindings());
  }

  commands::OauthBindings bindings() {
    auto b = commands::program_oauth_bindings();
    b.emit = [events = events](shell::App&, std::string_view event,
                               const Value& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(events->mutex);
      if (!events->fail.empty()) return std::unexpected(events->fail);
      events->got.emplace_back(std::string(event), base::json::write(payload));
      return {};
    };
    return b;
  }

  struct Reply {
    bool ok = false;
    Value value;
  };
  Reply call(commands::CommandRouter& r, std::string cmd, Value args = Value::object()) {
    auto done = std::make_shared<std::promise<shell::Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = shell::Invocation::detached(app, std::move(cmd), std::move(args), false,
                                           [done](shell::Invocation::Reply rep) { done->set_value(std::move(rep)); });
    EXPECT_TRUE(r(inv));
    auto rep = fut.get();
    return {rep.status == 200, Value::parse(rep.body)};
  }
  Reply call(std::string cmd, Value args = Value::object()) { return call(router, std::move(cmd), std::move(args)); }
  Reply start(std::string url = "https://app.example.test/account?x=1") {
    return call("start_oauth_server", Value{{"redirectUrl", url}});
  }

  std::optional<std::uint16_t> recorded() { return (*app.state<state::AppState>().inner->lock())->oauth_port; }
  void record(std::optional<std::uint16_t> port) { (*app.state<state::AppState>().inner->lock())->oauth_port = port; }

  std::vector<blog::Record> lines() { return capture.records("tandrill::commands"); }
  bool logged(blog::Level level, const std::string& message) {
    for (const auto& r : lines())
      if (r.level == level && r.message == message) return true;
    return false;
  }
  // No record of any target carries one of these texts.
  void expect_never_logged(const std::vector<std::string>& secrets) {
    for (const auto& r : capture.records())
      for (const auto& s : secrets) EXPECT_EQ(r.message.find(s), std::string::npos) << r.message;
  }

  ~Fixture() { shell::loopback::stop_all(); }
};

std::uint16_t port_of(const Value& v) { return v.at("port").get<std::uint16_t>(); }
std::string state_of(const Value& v) { return v.at("state").get<std::string>(); }

}  // namespace

TEST(OauthCommands, AValidCallbackEmitsTheCodeOnceAndEndsTheListener) {
  Fixture f;
  auto r = f.start();
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(r.value.is_object());
  EXPECT_EQ(r.value.begin().key(), "port");
  const auto port = port_of(r.value);
  const auto state = state_of(r.value);
  EXPECT_TRUE(user::services::oauth::is_nonce(state)) << state;
  EXPECT_EQ(f.recorded(), port);

  const std::string code = "c0de-7Hq2-secret";
  report(port, "http://127.0.0.1:" + std::to_string(port) + "/?code=" + code + "&state=" + state);
  ASSERT_TRUE(until([&] { return f.events->size() == 1; }));
  EXPECT_TRUE(until([&] { return refuses(port); }));
  EXPECT_EQ(f.events->got.front(), (std::pair<std::string, std::string>{"oauth_token", R"({"code":")" + code + "\"}"}));
  EXPECT_EQ(f.recorded(), std::nullopt);
  EXPECT_TRUE(f.logged(blog::Level::Debug, "Starting OAuth server"));
  EXPECT_TRUE(f.logged(blog::Level::Debug, "OAuth server started on port: " + std::to_string(port)));
  EXPECT_TRUE(f.logged(blog::Level::Debug, "OAuth code received"));

  // After the callback the record is gone, so a stop sends nothing and logs nothing.
  const auto before = f.lines().size();
  auto stopped = f.call("stop_oauth_server");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, nullptr);
  EXPECT_EQ(f.lines().size(), before);
  EXPECT_EQ(f.events->size(), 1u);
  f.expect_never_logged({code, state});
}

TEST(OauthCommands, ARefusedCallbackIsLoggedEmitsNothingAndEndsTheListener) {
  Fixture f;
  auto r = f.start();
  ASSERT_TRUE(r.ok);
  const auto port = port_of(r.value);
  const auto state = state_of(r.value);
  std::string wrong = state;
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  report(port, "http://127.0.0.1:" + std::to_string(port) + "/?code=refused-code-1&state=" + wrong);
  ASSERT_TRUE(until([&] { return refuses(port); }));
  EXPECT_TRUE(until(
      [&] { return f.logged(blog::Level::Error, "OAuth callback refused: OAuth callback state does not match"); }));
  EXPECT_EQ(f.events->size(), 0u);
  EXPECT_EQ(f.recorded(), std::nullopt);
  f.expect_never_logged({"refused-code-1", state, wrong});
}

TEST(OauthCommands, AFailedEmissionIsLogged) {
  Fixture f;
  f.events->fail = "window gone";
  auto r = f.start();
  ASSERT_TRUE(r.ok);
  const auto port = port_of(r.value);
  report(port, "http://127.0.0.1:1/?code=x&state=" + state_of(r.value));
  EXPECT_TRUE(until(
      [&] { return f.logged(blog::Level::Error, "Failed to deliver the OAuth code to the window: window gone"); }));
}

TEST(OauthCommands, ASecondStartReplacesTheFirstListener) {
  Fixture f;
  auto first = f.start();
  auto second = f.start();
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_NE(port_of(first.value), port_of(second.value));
  EXPECT_NE(state_of(first.value), state_of(second.value));
  EXPECT_EQ(f.recorded(), port_of(second.value));
  EXPECT_TRUE(until([&] { return refuses(port_of(first.value)); }));
  // The old state is not accepted by the new listener either.
  report(port_of(second.value), "http://127.0.0.1:1/?code=x&state=" + state_of(first.value));
  EXPECT_TRUE(until([&] { return refuses(port_of(second.value)); }));
  EXPECT_EQ(f.events->size(), 0u);
}

TEST(OauthCommands, FailuresBeforeTheStopLeaveTheRunningListenerRecorded) {
  Fixture f;
  auto running = f.start();
  ASSERT_TRUE(running.ok);
  const auto port = port_of(running.value);

  struct Case {
    Value args;
    std::string error;
  };
  const Case cases[] = {
      {Value{{"redirectUrl", "sign-in-success"}}, "Invalid web URL: relative URL without a base"},
      {Value{{"redirectUrl", "file:///x"}}, "Web URL must use http or https"},
      {Value{{"redirectUrl", "https://user@app.example.test/"}}, "Web URL must not contain credentials"},
      {Value{{"redirectUrl", "https://:pw@app.example.test/"}}, "Web URL must not contain credentials"},
      {Value::object(),
       "invalid args `redirectUrl` for command `start_oauth_server`: command start_oauth_server missing required key "
       "redirectUrl"},
      {Value{{"redirectUrl", 5}},
       "invalid args `redirectUrl` for command `start_oauth_server`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = f.call("start_oauth_server", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
  }

  // A random source that fails, on a router sharing the same app state.
  commands::CommandRouter failing;
  auto b = f.bindings();
  b.random = [](std::span<std::uint8_t>) -> std::expected<void, int> { return std::unexpected(EIO); };
  commands::register_oauth_commands(failing, b);
  auto r = f.call(failing, "start_oauth_server", Value{{"redirectUrl", "https://app.example.test"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Could not create a sign-in nonce: Input/output error");

  EXPECT_EQ(f.recorded(), port);
  EXPECT_FALSE(refuses(port));
  report(port, "http://127.0.0.1:1/?code=still-live&state=" + state_of(running.value));
  EXPECT_TRUE(until([&] { return f.events->size() == 1; }));
}

TEST(OauthCommands, StopWithNothingRecordedAndWithAListenerAlreadyGone) {
  Fixture f;
  auto r = f.call("stop_oauth_server", Value{{"ignored", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(f.lines().empty());

  auto started = f.start();
  ASSERT_TRUE(started.ok);
  const auto port = port_of(started.value);
  ASSERT_TRUE(shell::loopback::stop(port));
  EXPECT_EQ(f.recorded(), port);
  r = f.call("stop_oauth_server");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(f.logged(blog::Level::Debug,
                       "OAuth listener on port " + std::to_string(port) + " was already stopped: Connection refused"));
  EXPECT_EQ(f.recorded(), std::nullopt);

  // A stop of a live listener ends it.
  started = f.start();
  ASSERT_TRUE(started.ok);
  EXPECT_TRUE(f.call("stop_oauth_server").ok);
  EXPECT_TRUE(until([&] { return refuses(port_of(started.value)); }));
  EXPECT_EQ(f.recorded(), std::nullopt);
}

TEST(OauthCommands, APoisonedStateLockIsReported) {
  Fixture f;
  try {
    auto g = f.app.state<state::AppState>().inner->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (const char* cmd : {"start_oauth_server", "stop_oauth_server"}) {
    auto r = f.call(cmd, Value{{"redirectUrl", "https://app.example.test"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Failed to acquire app state lock: lock poisoned") << cmd;
  }
}

// Listeners stood in for, so that the order of two starts and a late
// callback can be set up exactly.
struct ScriptedListeners {
  std::mutex mutex;
  std::uint16_t next = 40000;
  std::map<std::uint16_t, shell::loopback::ReportHandler> live;
  std::vector<std::uint16_t> stopped;
  std::function<void(std::uint16_t)> on_start;  // runs outside the mutex

  void install(commands::OauthBindings& b) {
    b.start = [this](std::string, shell::loopback::ReportHandler h) -> std::expected<std::uint16_t, std::string> {
      std::uint16_t port;
      {
        std::lock_guard lock(mutex);
        port = ++next;
        live[port] = std::move(h);
      }
      if (on_start) on_start(port);
      return port;
    };
    b.stop = [this](std::uint16_t port) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      stopped.push_back(port);
      if (!live.erase(port)) return std::unexpected(std::string("Connection refused"));
      return {};
    };
  }
};

TEST(OauthCommands, ALateCallbackOfAReplacedListenerKeepsTheNewRecord) {
  Fixture f;
  ScriptedListeners listeners;
  commands::CommandRouter router;
  auto b = f.bindings();
  listeners.install(b);
  commands::register_oauth_commands(router, b);

  auto first = f.call(router, "start_oauth_server", Value{{"redirectUrl", "http://localhost:3000"}});
  ASSERT_TRUE(first.ok);
  auto old_handler = listeners.live.at(port_of(first.value));
  auto second = f.call(router, "start_oauth_server", Value{{"redirectUrl", "http://localhost:3000"}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(listeners.stopped, std::vector<std::uint16_t>{port_of(first.value)});
  // The old listener's report was already on its way when it was replaced:
  // its callback must not wipe the newer record.
  old_handler("http://127.0.0.1:1/?code=late&state=" + state_of(first.value));
  EXPECT_EQ(f.recorded(), port_of(second.value));
  EXPECT_TRUE(f.call(router, "stop_oauth_server").ok);
  EXPECT_EQ(listeners.stopped, (std::vector<std::uint16_t>{port_of(first.value), port_of(second.value)}));
  EXPECT_TRUE(listeners.live.empty());
}

TEST(OauthCommands, TwoOverlappingStartsLeaveOneListener) {
  Fixture f;
  ScriptedListeners listeners;
  commands::CommandRouter router;
  auto b = f.bindings();
  listeners.install(b);
  commands::register_oauth_commands(router, b);

  // The first start waits inside its listener start until the second has
  // recorded its port.
  std::promise<void> second_done;
  auto second_done_f = second_done.get_future().share();
  listeners.on_start = [&, first = true](std::uint16_t) mutable {
    if (std::exchange(first, false)) second_done_f.wait();
  };
  auto a = std::async(std::launch::async, [&] {
    return f.call(router, "start_oauth_server", Value{{"redirectUrl", "http://localhost:3000"}});
  });
  ASSERT_TRUE(until([&] {
    std::lock_guard lock(listeners.mutex);
    return listeners.live.size() == 1;
  }));
  auto b2 = f.call(router, "start_oauth_server", Value{{"redirectUrl", "http://localhost:3000"}});
  second_done.set_value();
  auto a2 = a.get();
  ASSERT_TRUE(a2.ok);
  ASSERT_TRUE(b2.ok);
  std::lock_guard lock(listeners.mutex);
  ASSERT_EQ(listeners.live.size(), 1u);
  EXPECT_EQ(f.recorded(), listeners.live.begin()->first);
}

TEST(OauthCommands, AListenerThatCannotStartAnswersItsErrorAndRecordsNothing) {
  Fixture f;
  commands::CommandRouter router;
  auto b = f.bindings();
  b.start = [](std::string, shell::loopback::ReportHandler) -> std::expected<std::uint16_t, std::string> {
    return std::unexpected(std::string("Error binding to address 127.0.0.1:0: Address already in use"));
  };
  commands::register_oauth_commands(router, b);
  auto r = f.call(router, "start_oauth_server", Value{{"redirectUrl", "http://localhost:3000"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Error binding to address 127.0.0.1:0: Address already in use");
  EXPECT_EQ(f.recorded(), std::nullopt);
}

TEST(OauthCommands, NoncesAreFreshAndFailuresNameTheCause) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto n = commands::new_oauth_nonce();
    ASSERT_TRUE(n) << n.error();
    EXPECT_TRUE(user::services::oauth::is_nonce(*n)) << *n;
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 64u);
  // The source's own error text; a later call reads afresh.
  int calls = 0;
  auto flaky = [&](std::span<std::uint8_t> bytes) -> std::expected<void, int> {
    if (++calls == 1) return std::unexpected(ENOSYS);
    for (auto& b : bytes) b = 0x05;
    return {};
  };
  auto n = commands::new_oauth_nonce(flaky);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "Could not create a sign-in nonce: Function not implemented");
  n = commands::new_oauth_nonce(flaky);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, "05050505050505050505050505050505");
}
