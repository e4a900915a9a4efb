// fetch_to_writer against the scripted HTTPS object store, through the
// client seams, under the test build's download policy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <fstream>

#include "../../../uploads/tests/https/object_storage.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/clipboard/services/fetch.hpp"

using namespace tandrill::clipboard::services::fetch;
using tandrill::testing::ObjectStorage;
using json = nlohmann::json;
namespace fs = std::filesystem;
namespace uploads = tandrill::uploads;

namespace {

// Repeats max_bytes of the test build's policy, so a changed cap shows up here as failing tests.
constexpr std::uint64_t kCap = 8'388'637;
constexpr const char* kHost = "https://tandrill-test.s3.storage.test";

// Counts what reaches it, and keeps the bytes.
class Recorder final : public Writer {
 public:
  std::string bytes;
  std::size_t largest_chunk = 0;
  std::expected<void, std::string> append(std::string_view chunk) override {
    bytes.append(chunk);
    largest_chunk = std::max(largest_chunk, chunk.size());
    return {};
  }
};

struct Result {
  std::expected<std::uint64_t, std::string> got;
  std::string written;
};

// Runs one download under the test policy and adds checks that hold for success and failure alike.
Result fetch(const ObjectStorage& server, const std::string& path, std::optional<std::uint64_t> expected = {},
             uploads::Seams seams = {}) {
  // An empty ca_file is taken to mean that the caller gave no seams. The whole struct is replaced,
  // so a caller that changes one field must start from server.seams().
  if (seams.ca_file.empty()) seams = server.seams();
  Recorder w;
  auto got = fetch_to_writer(FetchPolicy::s3(), std::string(kHost) + path, expected, w, seams);
  EXPECT_LE(w.bytes.size(), kCap) << "the writer never holds more than the cap";
  EXPECT_LE(w.largest_chunk, 16'384u);
  if (!got) {
    EXPECT_FALSE(tandrill::testing::leaks_url(got.error())) << got.error();
  }
  return {std::move(got), std::move(w.bytes)};
}

// Flattens both outcomes into one string, so a single comparison covers them and a failure prints
// what really happened: 5 bytes give "ok 5".
std::string err(const Result& r) { return r.got ? "ok " + std::to_string(*r.got) : r.got.error(); }

constexpr const char* kExceeds = "Downloaded clipboard asset length exceeds the expected size";
constexpr const char* kMismatch = "Downloaded clipboard asset length does not match its manifest";
constexpr const char* kUnreachable = "Download failed: could not reach the server";
constexpr const char* kRedirect = "Download failed: the server sent a redirect, and redirects are not followed";

// The cap is tested from both sides: exactly kCap bytes pass, one more fails. /over sends no
// length, so only counting can stop it, while /declared announces 9,000,000 against a cap of
// 8,388,637 and is refused on the header alone.
TEST(FetchToWriter, TheCapHoldsWithOrWithoutADeclaredLength) {
  ObjectStorage server;
  server.route("/exact", {{"body_size", kCap}});
  server.route("/over", {{"body_size", kCap + 1}, {"content_length", "none"}});
  server.route("/endless", {{"endless", true}});
  server.route("/declared", {{"body_size", 10}, {"content_length", "9000000"}, {"hold_body", 10}});

  const auto exact = fetch(server, "/exact");
  EXPECT_EQ(err(exact), "ok " + std::to_string(kCap));
  EXPECT_EQ(exact.written, std::string(kCap, 'x'));
  EXPECT_EQ(err(fetch(server, "/over")), kExceeds);
  EXPECT_EQ(err(fetch(server, "/endless")), kExceeds);

  const auto declared = fetch(server, "/declared");
  EXPECT_EQ(err(declared), kExceeds);
  EXPECT_TRUE(declared.written.empty());
  // The server held its body back until the client went away.
  EXPECT_EQ(server.requests().back().at("body_sent"), 0);
}

// The redirect target is routed on the same server, so following it would succeed and be seen in
// the request log. A 304 is reported as a redirect like the 302, and a 204 is a success with zero
// bytes.
TEST(FetchToWriter, StatusesAndRedirects) {
  ObjectStorage server;
  const json location = json::array({json::array({"Location", std::string(kHost) + "/target"})});
  server.route("/found", {{"status", 302}, {"headers", location}, {"body_size", 5}});
  server.route("/not-modified", {{"status", 304}, {"headers", location}});
  server.route("/missing", {{"status", 404}, {"body_size", 5}});
  server.route("/empty", {{"status", 204}});
  server.route("/target", {{"body_size", 5}});

  const auto found = fetch(server, "/found");
  EXPECT_EQ(err(found), kRedirect);
  EXPECT_TRUE(found.written.empty());
  EXPECT_EQ(err(fetch(server, "/not-modified")), kRedirect);
  EXPECT_EQ(err(fetch(server, "/missing")), "Download failed with HTTP status 404");
  EXPECT_EQ(err(fetch(server, "/empty")), "ok 0");
  for (const auto& r : server.requests()) EXPECT_NE(r.at("target"), "/target");
  EXPECT_EQ(server.requests().size(), 4u) << "one request each, no retries";
}

// With 100 expected, a declared 90 is a mismatch before the body is written, and a declared 101
// exceeds. Without a declared length the count decides: 99 can be found short only at the end of
// the body, and 101 exceeds once the count passes 100.
TEST(FetchToWriter, AnExpectedLength) {
  ObjectStorage server;
  server.route("/declared-90", {{"body_size", 90}});
  server.route("/declared-101", {{"body_size", 101}});
  server.route("/short", {{"body_size", 99}, {"content_length", "none"}});
  server.route("/long", {{"body_size", 101}, {"content_length", "none"}});
  server.route("/right", {{"body_size", 100}, {"content_length", "none"}});

  const auto declared = fetch(server, "/declared-90", 100);
  EXPECT_EQ(err(declared), kMismatch);
  EXPECT_TRUE(declared.written.empty()) << "refused before the body";
  EXPECT_EQ(err(fetch(server, "/declared-101", 100)), kExceeds);
  EXPECT_EQ(err(fetch(server, "/short", 100)), kMismatch);
  const auto long_body = fetch(server, "/long", 100);
  EXPECT_EQ(err(long_body), kExceeds);
  EXPECT_LE(long_body.written.size(), 100u) << "the chunk that passes the length is not written";
  EXPECT_EQ(err(fetch(server, "/right", 100)), "ok 100");
}

TEST(FetchToWriter, GzipIsBoundedAfterDecoding) {
  ObjectStorage server;
  // Such a uniform body compresses to far below the cap, so its compressed length alone would let
  // it through; the limit has to act on decoded bytes.
  server.route("/bomb", {{"body_size", 20'000'000}, {"gzip", true}});
  server.route("/small", {{"body_size", 5000}, {"gzip", true}});
  EXPECT_EQ(err(fetch(server, "/bomb")), kExceeds);
  const auto small = fetch(server, "/small");
  EXPECT_EQ(err(small), "ok 5000");
  EXPECT_EQ(small.written, std::string(5000, 'x'));
  bool advertised = false;
  // Kept in a variable because the loop refers into it; a reference into a temporary copy could
  // dangle before the first pass.
  const auto requests = server.requests();
  for (const auto& h : requests.at(0).at("headers")) {
    if (h[0] == "Accept-Encoding") advertised = h[1] == "gzip";
  }
  EXPECT_TRUE(advertised);
}

// The texts libcurl has for its codes: a reading error must be one of them.
bool is_curl_text(const std::string& text) {
  // Starts at 1 because 0 is CURLE_OK, whose text is not an error; CURL_LAST is one past the last
  // code.
  for (int c = 1; c < CURL_LAST; ++c) {
    if (text == curl_easy_strerror(static_cast<CURLcode>(c))) return true;
  }
  return false;
}

// The moment of failure picks the text: before the response headers it is kUnreachable, after them
// it is libcurl's own message for the code.
TEST(FetchToWriter, FailuresBeforeAndAfterTheHeaders) {
  ObjectStorage server;
  server.route("/reset", {{"body_size", 200'000}, {"reset_mid_body", true}});
  server.route("/stall-headers", {{"body_size", 10}, {"stall_before_headers", 60}});
  server.route("/stall-body", {{"body_size", 200'000}, {"stall_mid_body", 60}});

  const auto reset = fetch(server, "/reset");
  ASSERT_FALSE(reset.got);
  EXPECT_TRUE(is_curl_text(reset.got.error())) << reset.got.error();
  EXPECT_NE(reset.got.error(), kUnreachable);

  auto quick = server.seams();
  // Shortens the timeout on a copy of the server's seams, so the stalled exchanges end after about
  // four seconds.
  quick.exchange_timeout = std::chrono::milliseconds(4000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(err(fetch(server, "/stall-headers", {}, quick)), kUnreachable);
  // The lower bound shows that the timeout ended the exchange and not an earlier connection
  // failure, which gives the same text.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_EQ(err(fetch(server, "/stall-body", {}, quick)), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

TEST(FetchToWriter, UnreachableServers) {
  ObjectStorage untrusted("other-leaf");
  untrusted.route("/a", {{"body_size", 5}});
  EXPECT_EQ(err(fetch(untrusted, "/a")), kUnreachable);
  EXPECT_TRUE(untrusted.requests().empty());

  uploads::Seams closed = untrusted.seams();
  // In libcurl's connect-to form an empty host matches any host: whatever is asked for on port 443
  // goes to a loopback port with no listener.
  closed.connect_to = {":443:127.0.0.1:" + std::to_string(tandrill::testing::closed_port())};
  EXPECT_EQ(err(fetch(untrusted, "/a", {}, closed)), kUnreachable);
}

TEST(FetchToWriter, RefusedUrlsMakeNoRequest) {
  ObjectStorage server;
  server.route("/a", {{"body_size", 5}});
  // These go to fetch_to_writer directly, because the fetch helper would put kHost in front. /a is
  // routed, so a missing route cannot be why a URL fails.
  for (const char* url : {"http://tandrill-test.s3.storage.test/a", "https://u@tandrill-test.s3.storage.test/a",
                          "https://:p@tandrill-test.s3.storage.test/a", "https://tandrill-test.s3.storage.test:8443/a",
                          "https://tandrill-test.s3.storage.test/x%2e%2e/a", "https://tandrill-test.s3.storage.test/a%2Fb",
                          "https://tandrill-test.s3.storage.test/a%5cb", "https://other.s3.storage.test/a",
                          "https://s3.storage.test/tandrill-test", "https://tandrill-test.s3.eu-west-1.storage.test/a",
                          "https://127.0.0.1/a", "not a url"}) {
    Recorder w;
    const auto got = fetch_to_writer(FetchPolicy::s3(), url, {}, w, server.seams());
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), kUrlNotAllowed) << url;
  }
  // Zero handshakes shows that the gate refuses before connecting, not merely before sending a
  // request.
  EXPECT_EQ(server.handshakes(), 0);
}

TEST(FetchToWriter, TheServerGetsTheValidatedSerialisation) {
  ObjectStorage server;
  // The path-style target of the last case has no route. The download's result is ignored, since
  // the test compares only the target that the server received.
  for (const char* path : {"/a/b.png", "/c/a%20b.png", "/y.png", "/k"}) server.route(path, {{"body_size", 1}});
  // The parser removes tabs and newlines, so the query 1, tab, 2 becomes 12. Backslashes count as
  // slashes before .. is resolved, port 443 and the fragment are dropped, and spaces and the
  // query's single quotes are percent-encoded.
  const std::pair<const char*, const char*> cases[] = {
      {"https://TANDRILL-TEST.S3.storage.test/a/b.png", "/a/b.png"},
      {"https://tandrill-test.s3.storage.test/a/\tb\n.png?x=1\t2", "/a/b.png?x=12"},
      {"https://tandrill-test.s3.storage.test\\x\\..\\y.png", "/y.png"},
      {"https://tandrill-test.s3.storage.test:443/a/b.png", "/a/b.png"},
      {"https://tandrill-test.s3.storage.test/c/a b.png?q r&s='t'", "/c/a%20b.png?q%20r&s=%27t%27"},
      {"https://tandrill-test.s3.storage.test/k#frag?x", "/k"},
      {"https://s3.us-east-1.storage.test/tandrill-test/k?X-Amz-Signature=abc", "/tandrill-test/k?X-Amz-Signature=abc"},
  };
  for (const auto& [input, target] : cases) {
    Recorder w;
    (void)fetch_to_writer(FetchPolicy::s3(), input, {}, w, server.seams());
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty()) << input;
    EXPECT_EQ(requests.back().at("target"), target) << input;
  }
}

TEST(FetchToWriter, EveryDownloadHasItsOwnConnection) {
  ObjectStorage server;
  server.route("/a", {{"body_size", 5}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(err(fetch(server, "/a")), "ok 5");
  EXPECT_EQ(server.handshakes(), 3);
}

TEST(FetchToWriter, TheProxyFromTheEnvironmentGetsATunnelToTheUrlsHost) {
  ObjectStorage server;
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(server.proxy_port)).c_str(), 1);
  uploads::Seams seams;
  seams.ca_file = tandrill::testing::kCertDir + "/ca.pem";
  Recorder w;
  const auto got = fetch_to_writer(FetchPolicy::s3(), std::string(kHost) + "/a", {}, w, seams);
  // Cleared before the assertions, since a fatal one returns early and would leave the proxy set
  // for later tests.
  tandrill::testing::clear_proxy_environment();
  EXPECT_EQ(got.error(), kUnreachable);
  const auto lines = server.log().at("proxy");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].get<std::string>().starts_with("CONNECT tandrill-test.s3.storage.test:443 ")) << lines[0];
}

TEST(FetchToWriter, TheTemporaryFilesWriteErrorNamesItsPath) {
  ObjectStorage server;
  server.route("/a", {{"body_size", 5}});
  // The quotes and the newline in the name exercise the escaping in the error text; the fresh ID
  // keeps runs apart.
  const fs::path path = fs::temp_directory_path() / ("tandrill \"save\"\n" + tandrill::base::ids::new_id());
  std::ofstream(path).put('x');
  // Open for reading only, so that every write fails.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FileWriter w(fd, path);
  const auto got = fetch_to_writer(FetchPolicy::s3(), std::string(kHost) + "/a", {}, w, server.seams());
  ::close(fd);
  fs::remove(path);
  ASSERT_FALSE(got);
  // The fixed part of the name is 16 characters before escaping: 8 for tandrill, 1 space, 6 for
  // save with its quotes and 1 newline. So substr(16) leaves just the ID, which follows the
  // escaped prefix.
  EXPECT_EQ(got.error(), "Bad file descriptor at path \"" +
                             path.parent_path().string() + "/tandrill \\\"save\\\"\\n" + path.filename().string().substr(16) +
                             "\"");
}

}  // namespace
