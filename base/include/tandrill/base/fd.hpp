#pragma once
// An owned file descriptor: closed when it goes, or at once with close() so
// that a late write error can be reported.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tandrill::base {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and says what close reported.
  std::error_code close() noexcept {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return {errno, std::generic_category()};
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace tandrill::base
