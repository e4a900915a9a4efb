#pragma once

// A real application in real WebKit views: a fixture context with its own
// pages, capabilities and commands. Each test body runs on a worker thread
// while the main thread runs the loop; the body drives pages through JS.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tandrill/shell/app.hpp"

namespace harness {

using tandrill::shell::App;
using tandrill::shell::Value;

tandrill::shell::Context fixture_context();
tandrill::shell::WindowSettings main_settings();

struct Options {
  std::vector<tandrill::shell::WindowSettings> windows{main_settings()};
  tandrill::shell::WindowEventListener on_window_event = {};
  // Sees every run event before the harness does.
  std::function<void(App&, tandrill::shell::RunEvent&)> on_run_event = {};
};

// The output of a shell command line.
std::string sh(const std::string& command);

// Builds the fixture application, runs `body(app)` on a worker thread once
// the loop is ready, then exits. Gives the exit code of run().
int run(const std::function<void(App&)>& body, Options options = {});

// Runs `js` (the body of an async function) in the window and gives its
// result as JSON. Waits for the page to have booted first. Worker threads only.
Value js(App& app, const std::string& label, const std::string& js);
// Waits until `condition` (a JS expression) is true in the window.
void wait_for(App& app, const std::string& label, const std::string& condition);

// Test-side state shared with the fixture's command handlers.
struct Probe {
  // Arrival times (steady clock, µs) of the bench_* commands, in order.
  std::mutex mutex;
  std::vector<double> arrivals;
  std::atomic<bool> release{false};
  std::atomic<bool> resource_alive{false};
  std::atomic<int> slow_finished{0};
};
Probe& probe();

// A loopback HTTP server that counts the requests it gets.
class Loopback {
 public:
  Loopback();
  ~Loopback();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace harness
