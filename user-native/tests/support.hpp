#pragma once

// Helpers of the vault's bus tests: running the support scripts and reading
// what they print.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"

namespace tandrill::testing {

struct Run {
  int status = -1;
  std::string out;
};

// Runs a shell command line; its standard output and exit status.
inline Run run(const std::string& command) {
  Run r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline std::string keyring_tool(const std::string& args) {
  return std::string(TANDRILL_SUPPORT_DIR) + "/keyring-tool " + args;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The object paths of the items with these attributes, locked or not.
inline std::vector<std::string> items_with(const std::string& service, const std::string& account) {
  return lines(run(keyring_tool("search service=" + quote(service) + " username=" + quote(account))).out);
}

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tandrill::testing
