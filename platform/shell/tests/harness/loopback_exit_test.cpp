// A loopback listener still serving when the loop ends goes with it.
#include "harness.hpp"

#include "tandrill/shell/loopback.hpp"

namespace loopback = tandrill::shell::loopback;

TEST(LoopbackAtExit, TheEndOfTheLoopStopsAndJoinsEveryListener) {
  std::atomic<int> reports{0};
  std::vector<std::uint16_t> ports;
  const int code = harness::run([&](harness::App&) {
    for (int i = 0; i < 2; ++i) {
      auto port = loopback::start("<html></html>", [&](std::string) { ++reports; });
      ASSERT_TRUE(port) << port.error();
      ports.push_back(*port);
    }
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(ports.size(), 2u);
  // run() has returned, so the threads are joined and the sockets closed.
  for (const auto port : ports) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    ::close(fd);
    auto stopped = loopback::stop(port);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Connection refused");
  }
  EXPECT_EQ(reports.load(), 0);
}
