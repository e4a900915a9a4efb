// The loopback listener over real sockets: libcurl for ordinary requests,
// raw sockets where a client must misbehave (idle, oversized, racing).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tandrill/shell/loopback.hpp"

namespace loopback = tandrill::shell::loopback;
using namespace std::chrono_literals;

namespace {

const std::string kPage = "<html>\n<body>page</body>\n</html>";
// expect_page() looks for this text directly after the page, so it must match what the listener
// appends, character for character. keepalive lets the browser finish the report even if the page
// is closed.
const std::string kScript =
    "<script>fetch(\"/report\", {method: \"POST\", keepalive: true, headers: {\"Tandrill-Report\": \"1\"}, "
    "body: location.href});</script>";

// Collects what the listener delivers. The handler holds a pointer to this object and is called
// from another thread, hence the mutex around the list and the atomic count.
struct Reports {
  std::mutex mutex;
  std::vector<std::string> got;
  std::atomic<int> count{0};
  loopback::ReportHandler handler() {
    return [this](std::string address) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(address));
      // Raised after the address is stored, so a test that has seen a count of 1 can expect the
      // address in the list.
      ++count;
    };
  }
};

// Polls every 5 ms and gives false at the limit, so a condition that never comes true fails the
// test.
template <class F>
bool until(F ready, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return ready();
}

// A connected socket, or -1.
int connect_to(const char* ip, std::uint16_t port) {
  const bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A failed connect closes the socket here, so a caller owns a descriptor only when it gets one
  // that is not negative.
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Any failed connect counts as a refusal; a successful one is closed at once and sends nothing.
bool refuses(std::uint16_t port) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

// send() may take only part of the data, so the rest is sent again. MSG_NOSIGNAL turns a write to
// a closed peer into an error, where SIGPIPE would end the test process; the error is dropped
// because some tests write to connections that the listener is closing.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What arrives until the peer closes or `limit` passes; nullopt on the time-out.
std::optional<std::string> read_until_closed(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is worked out anew in each round, so data that trickles in cannot stretch the
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Both an orderly end (0) and a reset (negative) count as closed. A peer that closes with
    // unread input causes a reset, as can happen with an oversized request. What arrived before is
    // still returned.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string report_request(std::uint16_t port, std::string_view body, std::string_view host = {},
                           bool mark = true) {
  std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : std::string(host);
  std::string req = "POST /report HTTP/1.1\r\nHost: " + h + "\r\n";
  if (mark) req += "Tandrill-Report: 1\r\n";
  // Content-Length is the byte count of the body, so "first" gives 5; the listener can tell from
  // it where the report ends.
  req += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  return req;
}

struct Response {
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both the body and the header callback. libcurl treats a result other than size * n as
// a failure and aborts the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request through libcurl; status 0 when it did not get an answer.
Response curl_request(std::uint16_t port, const std::string& path, const char* method = "GET",
                      std::vector<std::string> headers = {}, std::string body = {}) {
  Response r;
  CURL* c = curl_easy_init();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  // This changes only the method's name. It is the POSTFIELDS option below that makes libcurl send
  // a body.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) == "POST") {
    // libcurl keeps this pointer without copying, so `body` has to live until the transfer is
    // done; as a parameter by value it does.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The list must also stay alive until after the transfer and is freed below. A Host entry in it
  // replaces the one libcurl would send.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
  // Keeps proxy settings in the environment from taking these requests away from the listener.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // On a failed transfer status keeps its 0, which callers read as no answer.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

void expect_page(const Response& r) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPage + kScript);
  EXPECT_NE(r.headers.find("Cache-Control: no-store\r\n"), std::string::npos) << r.headers;
  EXPECT_NE(r.headers.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << r.headers;
}

class Loopback : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left a test early, so no listener carries over into the next one.
  void TearDown() override { loopback::stop_all(); }
};

}  // namespace

TEST_F(Loopback, ListensOnTheIpv4LoopbackAddressOnly) {
  Reports reports;
  auto port = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  int fd = connect_to("127.0.0.1", *port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(connect_to("127.0.0.2", *port), -1);
  EXPECT_EQ(connect_to("::1", *port), -1);
}

// Whatever does not carry the report gets the page, and the listener lives on.
TEST_F(Loopback, EveryOtherRequestGetsThePage) {
  Reports reports;
  auto port = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(port) << port.error();
  // An address with a code in it is not a report by itself; only the marked POST to /report is.
  // Each request below misses a single part of that: the mark, the right host, the mark's value,
  // the path or the method.
  expect_page(curl_request(*port, "/?code=abc&state=0123"));
  expect_page(curl_request(*port, "/favicon.ico"));
  expect_page(curl_request(*port, "/report", "POST", {}, "http://127.0.0.1/?code=x"));
  expect_page(curl_request(*port, "/report", "POST",
                           {"Tandrill-Report: 1", "Host: evil.example:" + std::to_string(*port)},
                           "http://127.0.0.1/?code=x"));
  expect_page(curl_request(*port, "/report", "POST", {"Tandrill-Report: 2"}, "x"));
  expect_page(curl_request(*port, "/other", "POST", {"Tandrill-Report: 1"}, "x"));
  expect_page(curl_request(*port, "/report", "GET", {"Tandrill-Report: 1"}));
  const Response preflight = curl_request(*port, "/report", "OPTIONS",
                                          {"Origin: https://evil.example", "Access-Control-Request-Method: POST",
                                           "Access-Control-Request-Headers: tandrill-report"});
  expect_page(preflight);
  // A custom header makes a browser ask first before a cross-origin POST. Without Access-Control
  // headers in the answer, it will not send the report on behalf of a foreign page.
  EXPECT_EQ(preflight.headers.find("Access-Control"), std::string::npos) << preflight.headers;
  EXPECT_EQ(reports.count.load(), 0);

  // A report above the size limit is no report.
  loopback::Limits small;
  small.max_report = 64;
  auto second = loopback::start(kPage, reports.handler(), small);
  ASSERT_TRUE(second);
  // 65 bytes against a limit of 64, the smallest body that is too large. Which status comes back
  // is left open; only that there is an answer and no callback.
  const Response big = curl_request(*second, "/report", "POST", {"Tandrill-Report: 1"}, std::string(65, 'x'));
  EXPECT_NE(big.status, 0);
  EXPECT_EQ(reports.count.load(), 0);

  // Both still serve, and the first one's report is taken.
  int fd = connect_to("127.0.0.1", *port);
  ASSERT_GE(fd, 0);
  // Sent over a raw socket because a report gets no response, which libcurl would treat as a
  // failed request.
  send_all(fd, report_request(*port, "http://127.0.0.1/?code=abc"));
  ASSERT_TRUE(until([&] { return reports.count.load() == 1; }));
  ::close(fd);
  expect_page(curl_request(*second, "/"));
}

TEST_F(Loopback, TheFirstReportIsDeliveredOnceAndEndsTheListener) {
  Reports reports;
  auto port = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(port);
  const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/?code=abc&state=s";
  int fd = connect_to("127.0.0.1", *port);
  ASSERT_GE(fd, 0);
  send_all(fd, report_request(*port, address));
  ASSERT_TRUE(until([&] { return reports.count.load() == 1; }));
  // The report itself is never answered: the connection just closes.
  EXPECT_EQ(read_until_closed(fd, 10s), std::string());
  ::close(fd);
  // The port may close slightly after the callback has run, so this is polled.
  EXPECT_TRUE(until([&] { return refuses(*port); }));
  EXPECT_EQ(reports.got, std::vector<std::string>{address});
  auto stopped = loopback::stop(*port);
  ASSERT_FALSE(stopped);
  // A listener that has ended by itself is reported just like a port that never had one.
  EXPECT_EQ(stopped.error(), "Connection refused");
}

TEST_F(Loopback, TwoReportsAtOnceGiveOneCallback) {
  // Both sockets are connected before either thread sends, so the two reports really compete.
  // Which one wins depends on timing, hence several rounds and no check of the text.
  for (int round = 0; round < 5; ++round) {
    Reports reports;
    auto port = loopback::start(kPage, reports.handler());
    ASSERT_TRUE(port);
    int a = connect_to("127.0.0.1", *port);
    int b = connect_to("127.0.0.1", *port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string ra = report_request(*port, "first"), rb = report_request(*port, "second");
    std::thread ta([&] { send_all(a, ra); });
    std::thread tb([&] { send_all(b, rb); });
    ta.join();
    tb.join();
    // Waits for the port to close and not for the first callback, so a wrong second callback has
    // time to show up in the count.
    ASSERT_TRUE(until([&] { return refuses(*port); }));
    EXPECT_EQ(reports.count.load(), 1);
    ::close(a);
    ::close(b);
  }
}

TEST_F(Loopback, AnIdleConnectionDoesNotHoldUpTheReportAndIsClosed) {
  Reports reports;
  loopback::Limits limits;
  limits.idle = 300ms;
  auto port = loopback::start(kPage, reports.handler(), limits);
  ASSERT_TRUE(port);
  int idle = connect_to("127.0.0.1", *port);
  ASSERT_GE(idle, 0);
  // Half a request line and then nothing.
  send_all(idle, "GET /?co");
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(read_until_closed(idle, 10s), std::string());
  // The lower bound is 250 ms, not the 300 ms limit, because the listener's timer may start before
  // `opened` is taken.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 250ms);
  ::close(idle);

  // A connection left open after its response is closed too.
  int kept = connect_to("127.0.0.1", *port);
  ASSERT_GE(kept, 0);
  // HTTP/1.1 keeps a connection open unless told otherwise, and no Connection: close is sent, so
  // the end of the read comes from the idle limit.
  send_all(kept, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto answered = read_until_closed(kept, 10s);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 200 OK\r\n")) << *answered;
  ::close(kept);

  // With the default limits, an idle connection opened first stays open
  // while the report goes through.
  auto second = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(second);
  int waiting = connect_to("127.0.0.1", *second);
  ASSERT_GE(waiting, 0);
  int fd = connect_to("127.0.0.1", *second);
  ASSERT_GE(fd, 0);
  send_all(fd, report_request(*second, "report"));
  // The count is still 0 up to here, as the first listener got no report.
  EXPECT_TRUE(until([&] { return reports.count.load() == 1; }, 5s));
  ::close(fd);
  ::close(waiting);
}

TEST_F(Loopback, AnOversizedHeadIsDroppedAndTheNextRequestServed) {
  Reports reports;
  auto port = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(port);
  int fd = connect_to("127.0.0.1", *port);
  ASSERT_GE(fd, 0);
  // 20 * 1024 is 20480 bytes of filler, above the limit on a request's head; the 15360 bytes used
  // further down stay below it.
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(20 * 1024, 'a') + "\r\n\r\n";
  send_all(fd, head);
  auto got = read_until_closed(fd, 10s);
  ASSERT_TRUE(got) << "the connection stayed open";
  // Only a normal response is ruled out; a bare close and an error answer are both fine.
  EXPECT_EQ(got->find("200 OK"), std::string::npos) << *got;
  ::close(fd);
  expect_page(curl_request(*port, "/"));
  // A head just under the limit is still served.
  int ok = connect_to("127.0.0.1", *port);
  ASSERT_GE(ok, 0);
  // Connection: close makes the listener end the connection after its answer, so the read need not
  // wait for the idle limit.
  send_all(ok, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Fill: " + std::string(15 * 1024, 'a') +
                   "\r\n\r\n");
  auto served = read_until_closed(ok, 10s);
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->starts_with("HTTP/1.1 200 OK\r\n")) << served->substr(0, 200);
  ::close(ok);
  EXPECT_EQ(reports.count.load(), 0);
}

TEST_F(Loopback, AStopEndsTheListenerWithoutItsCallback) {
  Reports reports;
  auto port = loopback::start(kPage, reports.handler());
  ASSERT_TRUE(port);
  // Connected before the stop, so this checks a connection that already exists and not just new
  // ones.
  int waiting = connect_to("127.0.0.1", *port);
  ASSERT_GE(waiting, 0);
  ASSERT_TRUE(loopback::stop(*port));
  EXPECT_TRUE(until([&] { return refuses(*port); }));
  // The peer may have closed by now; send_all() copes with that. The read below then gives a
  // wrongly accepted report up to 2 seconds to reach the handler before the count is checked.
  send_all(waiting, report_request(*port, "late"));
  (void)read_until_closed(waiting, 2s);
  ::close(waiting);
  EXPECT_EQ(reports.count.load(), 0);
  auto again = loopback::stop(*port);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Connection refused");
  // A port that never had a listener of ours.
  EXPECT_FALSE(loopback::stop(1));
}

TEST_F(Loopback, StopAllEndsEveryListener) {
  Reports reports;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    auto p = loopback::start(kPage, reports.handler());
    ASSERT_TRUE(p);
    ports.push_back(*p);
  }
  loopback::stop_all();
  for (auto p : ports) {
    // Checked without polling, so the ports must already be closed when stop_all() returns.
    EXPECT_TRUE(refuses(p)) << p;
    EXPECT_FALSE(loopback::stop(p));
  }
}
