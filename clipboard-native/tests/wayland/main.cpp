#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // As in the program: a paste reader that closes early must not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
