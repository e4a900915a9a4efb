#pragma once

// The moving half of uploads: the HTTP client that uploads and downloads
// share, and the PUT of one local file to a validated ticket.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/base/url.hpp"
#include "tandrill/uploads/error.hpp"
#include "tandrill/uploads/policy.hpp"

namespace tandrill::uploads {

// Where tests point the client; production callers pass none of it.
struct Seams {
  // A CA file that replaces the system store.
  std::string ca_file;
  // CURLOPT_CONNECT_TO entries, "host:443:127.0.0.1:port", so that URLs keep
  // their real host and no port.
  std::vector<std::string> connect_to;
  // Short limits in place of the 60 s exchange and 10 s connect.
  std::optional<std::chrono::milliseconds> exchange_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
};

inline constexpr std::chrono::milliseconds kExchangeTimeout{60'000};
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};

// One fresh libcurl easy handle with the shared configuration: the time
// limits, no redirect followed, error statuses as responses, https only,
// gzip advertised and decoded, TLS verified, no signals. The request URL is
// sent as given (the caller passes a validated serialisation).
class Agent {
 public:
  CURL* get() const { return easy_.get(); }

 private:
  friend std::optional<Agent> agent(const Seams& seams);
  struct EasyCleanup {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
  };
  struct SlistFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
  };
  std::unique_ptr<CURL, EasyCleanup> easy_;
  // libcurl reads the list during the transfer, so it lives as long as the
  // handle.
  std::unique_ptr<curl_slist, SlistFree> connect_to_;
};

// None when libcurl cannot make a handle.
std::optional<Agent> agent(const Seams& seams = {});

// One PUT of `body` to the URL's serialisation, with the ticket's content
// type and headers (never its content-length: the length comes from the
// body). The bytes sent, "network" when no response came, or the status.
std::expected<std::uint64_t, UploadError> send(const base::url::Url& url, const UploadTicket& ticket,
                                               std::string_view body, const Seams& seams = {});

// Validates the ticket, reads the whole regular file (at most the smaller of
// the ticket's and the policy's byte limits) and sends it.
std::expected<std::uint64_t, UploadError> put_file(const UploadPolicy& policy, const UploadTicket& ticket,
                                                   const std::filesystem::path& file, const Seams& seams = {});

}  // namespace tandrill::uploads
