#pragma once

// The scripted HTTPS object store of tests/support/object-storage, started
// for one test, with the client seams that reach it: its test CA in place of
// the system store, and every host's port 443 mapped to its loopback port,
// so that no name is ever resolved.

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tandrill/uploads/transfer.hpp"

extern char** environ;

namespace tandrill::testing {

inline const std::string kCertDir = TANDRILL_TEST_CERTS;

// The client reads proxies from the environment; tests start without any.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

// A loopback port with nothing listening on it.
inline int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class ObjectStorage {
 public:
  // `leaf`: the certificate it serves, "leaf" (signed by the test CA) or
  // "other-leaf" (signed by a CA the client does not know).
  explicit ObjectStorage(const std::string& leaf = "leaf") {
    clear_proxy_environment();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = TANDRILL_OBJECT_STORAGE;
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(kCertDir.c_str()),
                    const_cast<char*>(leaf.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, script.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + script);
    }
    // Its first line names the ports; wait for it, not for a set time.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const auto ports = nlohmann::json::parse(line, nullptr, false);
    if (!ports.is_object()) throw std::runtime_error("object-storage gave no ports: " + line);
    https_port = ports.at("https").get<int>();
    control_port = ports.at("control").get<int>();
    proxy_port = ports.at("proxy").get<int>();
  }
  ~ObjectStorage() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ObjectStorage(const ObjectStorage&) = delete;
  ObjectStorage& operator=(const ObjectStorage&) = delete;

  uploads::Seams seams() const {
    uploads::Seams s;
    s.ca_file = kCertDir + "/ca.pem";
    s.connect_to = {":443:127.0.0.1:" + std::to_string(https_port)};
    return s;
  }

  void route(const std::string& path, nlohmann::json response) {
    control("POST", "/routes", nlohmann::json{{path, std::move(response)}}.dump());
  }
  nlohmann::json log() const { return nlohmann::json::parse(control("GET", "/log", "")); }
  nlohmann::json requests() const { return log().at("requests"); }
  int handshakes() const { return log().at("handshakes").get<int>(); }

  int https_port = 0;
  int control_port = 0;
  int proxy_port = 0;

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  // The control port is plain HTTP on loopback.
  std::string control(const char* method, const std::string& path, const std::string& body) const {
    CURL* e = curl_easy_init();
    std::string out;
    const std::string url = "http://127.0.0.1:" + std::to_string(control_port) + path;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    if (std::string(method) == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
    const CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("object-storage control: ") + curl_easy_strerror(rc));
    return out;
  }

  pid_t pid_ = -1;
};

// Whether `text` names anything of a test URL: its host, path or query.
inline bool leaks_url(const std::string& text) {
  for (const char* part : {"storage.test", "tandrill-test", "s3.", "X-Amz", "sig=", "/k", ".png", "127.0.0.1", "443"}) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tandrill::testing
