#pragma once

// A loopback HTTP listener for a browser that comes back to the desktop
// (a sign-in's redirect): it serves one configured page on 127.0.0.1, on a
// port the system picks, and hands what that page reports back to its
// caller, once. It knows nothing of what the page is for.
//
// The served page is the configured page followed by the listener's own
// script, which reports the page's full address (location.href) with a
// same-origin POST to "/report" carrying the header "Tandrill-Report: 1".
// Only such a POST, addressed to Host 127.0.0.1:<port> and with a body of at
// most `Limits::max_report` bytes, is the report; every other request gets
// the page and the listener keeps serving. The first report ends the
// listener: the callback runs once, on the listener's thread, the report is
// left unanswered, and the port is closed once the callback has returned.
//
// Connections are served concurrently. A connection that has not delivered
// a whole request within `Limits::idle` of connecting or of its last
// response is closed, and so is one whose request head passes
// `Limits::max_head` bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tandrill::shell::loopback {

struct Limits {
  std::chrono::milliseconds idle{10'000};
  std::size_t max_head = 16 * 1024;
  std::size_t max_report = 64 * 1024;
};

// Called with the reported address.
using ReportHandler = std::function<void(std::string address)>;

// Binds 127.0.0.1 port 0 and serves on a thread of its own. Gives the bound
// port, or GIO's text when the socket cannot be bound.
std::expected<std::uint16_t, std::string> start(std::string page, ReportHandler on_report, Limits limits = {});

// Asks the listener on `port` to end without calling its callback, and
// returns without waiting for its thread. "Connection refused" when no
// listener of this process serves that port any more (stopped, or ended by
// its report). It never connects to the port, which another program may
// hold by then.
std::expected<void, std::string> stop(std::uint16_t port);

// Stops every listener and waits for their threads: at program exit.
void stop_all();

}  // namespace tandrill::shell::loopback
