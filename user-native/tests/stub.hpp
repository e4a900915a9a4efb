#pragma once

// tests/support/secret-stub, owning "org.freedesktop.secrets" on the test's
// private bus for the lifetime of this object, and the calls it recorded.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tandrill::testing {

class SecretStub {
 public:
  explicit SecretStub(std::vector<std::string> args) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "secret-stub.XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const std::string ready = (dir_ / "ready").string();
    std::vector<std::string> argv{"/usr/bin/python3", std::string(TANDRILL_SUPPORT_DIR) + "/secret-stub", ready,
                                  (dir_ / "log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (::posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    // Start-up only: the name is owned once the file exists.
    for (int i = 0; i < 3000 && pid_ > 0 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = std::filesystem::exists(ready);
  }
  ~SecretStub() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SecretStub(const SecretStub&) = delete;
  SecretStub& operator=(const SecretStub&) = delete;

  bool ready() const { return ready_; }
  // The stub's READY file; READY.release ends a held prompt.
  std::string ready_file() const { return (dir_ / "ready").string(); }

  // The recorded calls, "Interface.Method PATH ...", in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace tandrill::testing
