/*
 * Downloads one asset through libcurl and passes its body to a Writer. fetch_to_writer keeps a
 * Download record on its stack and gives its address to two callbacks, which share it: on_header
 * gathers the declared length and judges the response, on_body counts and forwards the bytes. A
 * callback that refuses stores its text and returns 0 to end the transfer, and that text takes
 * precedence over libcurl's own code. The total is compared with the expected length once more
 * after the transfer, when a short body can be told.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tandrill/base/json.hpp"
#include "tandrill/clipboard/services/fetch.hpp"

namespace tandrill::clipboard::services::fetch {

namespace {

constexpr std::string_view kNoSecureConnection = "Download failed: could not set up a secure connection";
constexpr std::string_view kUnreachable = "Download failed: could not reach the server";
constexpr std::string_view kRedirect = "Download failed: the server sent a redirect, and redirects are not followed";
constexpr std::string_view kExceeds = "Downloaded clipboard asset length exceeds the expected size";
constexpr std::string_view kMismatch = "Downloaded clipboard asset length does not match its manifest";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A header line arrives with its line ending, so CR and LF are cut at this end only.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A declared length counts when it is visible ASCII (or tab) and an unsigned
// decimal number, with one optional "+", that fits 64 bits.
std::optional<std::uint64_t> declared_length(std::string_view value) {
  const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7E) || u == '\t';
  });
  if (!visible) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps. For 18446744073709551615 the last digit is 5,
    // the limit is 1844674407370955161 and n equals it, so the number is taken; with a last digit
    // of 6 the limit is one lower and the number is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The state of one transfer. `easy` and `writer` are borrowed and must outlive it.
struct Download {
  CURL* easy = nullptr;
  Writer* writer = nullptr;
  std::uint64_t cap = 0;
  std::optional<std::uint64_t> expected;
  // The first content-length of the header block being read.
  std::optional<std::string> content_length;
  // Tells fetch_to_writer whether a failure came before or after a response with a status outside
  // 100 to 199.
  bool final_headers = false;
  // Body bytes counted so far; on_body holds it to at most cap + 1.
  std::uint64_t total = 0;
  // Set when this side ended the exchange; libcurl's own code then only says
  // that a callback stopped it.
  std::optional<std::string> error;

  // Callbacks return this result directly: libcurl aborts when the count returned differs from the
  // count it passed. The text is copied because callers may pass a temporary.
  std::size_t stop(std::string_view text) {
    error = std::string(text);
    return 0;
  }

  // At the end of the final response's header block: the status, then the
  // declared length, before any body byte reaches the writer.
  std::size_t headers_end(std::size_t n) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim response such as 100 is followed by another header block, so its length is
    // dropped and reading goes on.
    if (status >= 100 && status < 200) {
      content_length.reset();
      return n;
    }
    final_headers = true;
    if (status >= 300 && status <= 399) return stop(kRedirect);
    if (status < 200 || status > 299) return stop("Download failed with HTTP status " + std::to_string(status));
    if (content_length) {
      if (const auto declared = declared_length(*content_length)) {
        // With 100 bytes expected, a declared 120 exceeds, 80 is a mismatch and 100 goes on.
        // Without an expected length only the cap applies, and a length equal to the cap passes.
        if (*declared > cap || (expected && *declared > *expected)) return stop(kExceeds);
        if (expected && *declared < *expected) return stop(kMismatch);
      }
    }
    return n;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // The blank line closes a header block, so the status and length are judged here, once both are
  // known.
  if (line == "\r\n" || line == "\n") return d->headers_end(n);
  // A status line opens a new block, and a length from an earlier response must not count for this
  // one.
  if (line.starts_with("HTTP/")) {
    d->content_length.reset();
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && !d->content_length &&
      equals_ignoring_case(line.substr(0, colon), "content-length")) {
    d->content_length = std::string(trim_blanks(line.substr(colon + 1)));
  }
  return n;
}

// libcurl hands over the body after content decoding, so the cap bounds the
// decoded bytes.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  // Once the transfer has been stopped, no later chunk may reach the writer.
  if (d->error) return 0;
  // A total above the cap has already stopped the transfer, so at least 1 byte of room is left
  // here. With a cap of 10 and a total of 8 the room is 3, and a chunk of 5 raises the total to
  // 11, just enough to fail the next test.
  const std::uint64_t room = d->cap + 1 - d->total;
  d->total += std::min<std::uint64_t>(n, room);
  // Tested before the append, so a chunk that crosses a limit is not written even in part.
  if (d->total > d->cap || (d->expected && d->total > *d->expected)) return d->stop(kExceeds);
  if (auto w = d->writer->append(std::string_view(data, n)); !w) return d->stop(w.error());
  return n;
}

}  // namespace

std::expected<void, std::string> BufferWriter::append(std::string_view bytes) {
  out_.append(bytes);
  return {};
}

std::expected<void, std::string> FileWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // An interrupted write that returns -1 has taken no bytes, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::unexpected(std::error_code(errno, std::generic_category()).message() + " at path " +
                             base::json::quote(path_.native()));
    }
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::uint64_t, std::string> fetch_to_writer(const FetchPolicy& policy, std::string_view url,
                                                          std::optional<std::uint64_t> expected_length,
                                                          Writer& writer, const uploads::Seams& seams) {
  // Comes before the client is made, so a refused URL causes no network traffic.
  auto valid = validate_url(policy, url);
  if (!valid) return std::unexpected(valid.error());
  auto client = uploads::agent(seams);
  if (!client) return std::unexpected(std::string(kNoSecureConnection));
  CURL* e = client->get();

  Download d;
  d.easy = e;
  d.writer = &writer;
  d.cap = policy.max_bytes;
  d.expected = expected_length;
  // Requests the parsed URL written out again, not the caller's text, so that libcurl gets the URL
  // the policy examined.
  const std::string target = valid->href_without_fragment();
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  // Both callbacks run inside this call, which is why `d` can live on the stack.
  const CURLcode rc = curl_easy_perform(e);

  if (d.error) return std::unexpected(std::move(*d.error));
  // Before the final headers every failure (connect, TLS, time-out,
  // protocol) is one text; after them the reading error's own, which never
  // names the URL.
  if (!d.final_headers) return std::unexpected(std::string(kUnreachable));
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  // on_body has already stopped a body that is too long, so a difference here means a short one,
  // such as 80 bytes of 100.
  if (expected_length && d.total != *expected_length) return std::unexpected(std::string(kMismatch));
  return d.total;
}

}  // namespace tandrill::clipboard::services::fetch
