/*
 * Sends one local file by HTTP PUT through libcurl. put_file validates the ticket, reads the file
 * into memory within the byte limit and calls send, which takes a configured handle from agent and
 * runs the transfer. The two callbacks share an UploadState on send's stack: read_body hands out
 * the body, and upload_header records the final status and stops the exchange. That recorded
 * status, not libcurl's result code, decides the outcome.
 */
#include "tandrill/uploads/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "tandrill/base/fd.hpp"

namespace tandrill::uploads {

namespace {

void global_init() {
  // libcurl's global setup must be complete before the first handle is made; call_once also holds
  // back other threads until it is.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A byte the HTTP layer must not send in a header: a control character other
// than tab.
bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct UploadState {
  CURL* easy = nullptr;
  std::string_view body;
  std::size_t sent = 0;
  // The status of the final response once its header block has ended.
  std::optional<long> status;
};

std::size_t read_body(char* out, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<UploadState*>(user);
  // A body of 40000 bytes read through a 16384-byte buffer goes out as 16384, 16384 and 7232. The
  // next call gives 0, which libcurl takes as the end of the body.
  const std::size_t n = std::min(size * count, st->body.size() - st->sent);
  std::copy_n(st->body.data() + st->sent, n, out);
  st->sent += n;
  return n;
}

// Stops the exchange at the end of the final response's header block: the
// response body is never read.
std::size_t upload_header(char* line, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<UploadState*>(user);
  const std::string_view text(line, size * count);
  // libcurl calls this once per header line; the blank line closes a block.
  if (text != "\r\n" && text != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
  // An interim response such as 100 is followed by another header block, so the exchange goes on.
  if (status >= 100 && status < 200) return size * count;
  st->status = status;
  // Any count other than the one received makes libcurl abort the transfer, so the status has to
  // be stored first.
  return 0;
}

}  // namespace

std::optional<Agent> agent(const Seams& seams) {
  global_init();
  Agent a;
  a.easy_.reset(curl_easy_init());
  if (!a.easy_) return std::nullopt;
  CURL* e = a.easy_.get();
  const auto exchange = seams.exchange_timeout.value_or(kExchangeTimeout);
  const auto connect = seams.connect_timeout.value_or(kConnectTimeout);
  // Each result is gathered in ok, and the handle is handed out only if all options took effect;
  // otherwise a libcurl that refuses one, such as the https limit, would run without it.
  bool ok = curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(exchange.count())) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count())) == CURLE_OK;
  // A redirect comes back as its own 3xx status, which send reports as an error. Following it
  // would reach a URL that validate_ticket has not seen.
  ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_FAILONERROR, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Keeps libcurl from resolving "/../" and "/./" in the path, so the request carries the URL as
  // it was serialised.
  ok &= curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
  // A proxy's answer to CONNECT is no response of the server's.
  ok &= curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 16384L) == CURLE_OK;
  if (!seams.ca_file.empty()) {
    ok &= curl_easy_setopt(e, CURLOPT_CAINFO, seams.ca_file.c_str()) == CURLE_OK;
    // Clears the certificate directory too, so that only the given file counts.
    ok &= curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  for (const auto& entry : seams.connect_to) {
    curl_slist* grown = curl_slist_append(a.connect_to_.get(), entry.c_str());
    // On failure the old list is left intact and still owned. On success the result contains the
    // old list, so ownership is released before the reset; otherwise the reset would free nodes
    // still in use.
    if (grown == nullptr) return std::nullopt;
    (void)a.connect_to_.release();
    a.connect_to_.reset(grown);
  }
  if (a.connect_to_) ok &= curl_easy_setopt(e, CURLOPT_CONNECT_TO, a.connect_to_.get()) == CURLE_OK;
  if (!ok) return std::nullopt;
  return a;
}

std::expected<std::uint64_t, UploadError> send(const base::url::Url& url, const UploadTicket& ticket,
                                               std::string_view body, const Seams& seams) {
  const auto network = std::unexpected(UploadError{UploadError::Kind::Network});
  // libcurl would put these bytes on the wire; a request holding them gets
  // no response.
  if (has_control_character(ticket.content_type)) return network;
  for (const auto& [name, value] : ticket.headers) {
    if (has_control_character(name) || has_control_character(value)) return network;
  }

  auto client = agent(seams);
  if (!client) return network;
  CURL* e = client->get();

  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  const auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  bool ok = add("Content-Type: " + ticket.content_type);
  for (const auto& [name, value] : ticket.headers) {
    // libcurl writes this header itself from the body size set below; a second one could
    // contradict it.
    if (equals_ignoring_case(name, "content-length")) continue;
    // "Name;" is libcurl's form of a header with an empty value.
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue": the body goes at once, in one piece.
  ok = ok && add("Expect:");
  if (!ok) return network;

  UploadState state;
  state.easy = e;
  state.body = body;
  const std::string target = url.href_without_fragment();
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  // With the size known, libcurl sends a Content-Length instead of a chunked body.
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(e, CURLOPT_READDATA, &state);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, upload_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  (void)curl_easy_perform(e);

  // The result of the perform call is ignored because upload_header aborts even a successful
  // exchange. An empty status means that no final response header arrived.
  if (!state.status) return network;
  if (*state.status >= 200 && *state.status <= 299) return body.size();
  return std::unexpected(UploadError{UploadError::Kind::Status, static_cast<std::uint16_t>(*state.status)});
}

std::expected<std::uint64_t, UploadError> put_file(const UploadPolicy& policy, const UploadTicket& ticket,
                                                   const std::filesystem::path& file, const Seams& seams) {
  // Comes first, so a denied ticket never causes the file to be opened.
  auto url = validate_ticket(policy, ticket);
  if (!url) return std::unexpected(url.error());
  const auto unsupported = std::unexpected(UploadError{UploadError::Kind::UnsupportedSource});
  const auto too_large = std::unexpected(UploadError{UploadError::Kind::TooLarge});

  std::string bytes;
  {
    // Non-blocking, so that a named pipe cannot hold the open; it is refused
    // below as no regular file.
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return unsupported;
    struct stat st {};
    // Tests the open descriptor rather than the path, so the file examined is the one that is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unsupported;
    const std::uint64_t limit = std::min(ticket.max_bytes, policy.max_bytes);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large;

    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    while (bytes.size() <= limit) {
      // Asks for up to one byte beyond the limit to notice growth: with a limit of 100 and 100
      // bytes read, it asks for 1 more; if that arrives, the size is 101 and the file is too
      // large.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size()));
      const ssize_t n = ::read(fd.get(), buffer, want);
      // A signal interrupted the read before any data came, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unsupported;
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The file grew after its size was read.
    if (bytes.size() > limit) return too_large;
  }
  return send(*url, ticket, bytes, seams);
}

}  // namespace tandrill::uploads
