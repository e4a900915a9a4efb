#include "tandrill/base/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace tandrill::base::ids {

bool is_id_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

bool is_id(std::string_view s) {
  if (s.size() != kLength) return false;
  for (char c : s) {
    if (!is_id_symbol(c)) return false;
  }
  return true;
}

std::string new_id() {
  std::array<unsigned char, kLength> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source is a precondition of the program.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string id;
  id.reserve(kLength);
  for (unsigned char b : bytes) id.push_back(kAlphabet[b & 63]);
  return id;
}

}  // namespace tandrill::base::ids
