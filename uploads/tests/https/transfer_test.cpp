// put_file and send against the scripted HTTPS object store, through the
// client seams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "object_storage.hpp"
#include "tandrill/base/ids.hpp"
#include "tandrill/uploads/transfer.hpp"

using namespace tandrill;
using tandrill::testing::ObjectStorage;
using uploads::UploadError;
using uploads::UploadPolicy;
using uploads::UploadTicket;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The library knows no host names; any https host of the test domain will do.
class TestDomain final : public uploads::UrlRule {
 public:
  // The leading dot in the suffix demands a label before the domain:
  // "tandrill-test.s3.storage.test" passes, a bare "storage.test" does not. A URL with no host is
  // refused before its value is read.
  bool allows(const base::url::Url& url) const override { return url.host && url.host->ends_with(".storage.test"); }
};

// The cap of 8'388'637 bytes bounds a ticket's own limit, and the last field demands https. The
// header names are in lower case; the tickets below spell them in mixed case and still pass.
UploadPolicy policy() {
  return UploadPolicy{std::make_shared<TestDomain>(), {"if-none-match", "content-length"}, 8'388'637, true};
}

constexpr const char* kUrl = "https://tandrill-test.s3.storage.test/k/asset.png?X-Amz-Signature=sig";

// A directory of its own for each test, so tests running at the same time do not share files. It
// goes with all its contents when the test ends, also when an ASSERT returns early.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("tandrill-upload-" + base::ids::new_id());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  // The stream is a temporary, closed at the end of its statement. The file therefore has its full
  // size on disk before the path is handed to put_file.
  fs::path file(const std::string& name, std::size_t size) const {
    std::ofstream(path / name, std::ios::binary) << std::string(size, 'u');
    return path / name;
  }
};

// Gives the values of every header whose lower-cased name equals `name`, so `name` must be passed
// in lower case. A header sent twice yields two values, so comparing with a one-element vector
// also proves that it was sent once.
std::vector<std::string> header_values(const json& request, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : request.at("headers")) {
    std::string n = h[0].get<std::string>();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) out.push_back(h[1].get<std::string>());
  }
  return out;
}

// An error may be shown or logged, and a signed URL grants access by itself, so neither the text
// nor the code may hold a part of it.
void expect_no_url(const UploadError& e) {
  EXPECT_FALSE(tandrill::testing::leaks_url(e.text())) << e.text();
  EXPECT_FALSE(tandrill::testing::leaks_url(e.code())) << e.code();
}

// The limit here is the ticket's 1000 bytes, far below the policy's cap. The file of 1000 bytes
// passes and the one of 1001 is refused as too_large.
TEST(UploadTransfer, AFileOfExactlyTheLimitIsSentAndOneByteMoreIsNot) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 200}});
  Folder folder;
  const auto exact = folder.file("exact", 1000);
  const auto over = folder.file("over", 1001);

  EXPECT_EQ(uploads::put_file(policy(), {kUrl, "image/png", {}, 1000}, exact, server.seams()), 1000u);
  const auto refused = uploads::put_file(policy(), {kUrl, "image/png", {}, 1000}, over, server.seams());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "too_large");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u) << "nothing sent for the larger file";
  EXPECT_EQ(requests[0].at("method"), "PUT");
  EXPECT_EQ(requests[0].at("body_length"), 1000);
  // One handshake for two calls: the refused upload did not even open a connection.
  EXPECT_EQ(server.handshakes(), 1);
}

// Ticket limit and policy cap are equal here, so the ticket itself is allowed and only the file's
// size decides. The extra byte in the second file gives too_large, not denied.
TEST(UploadTransfer, TheWholeCapGoesInOneBody) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 201}});
  Folder folder;
  const auto file = folder.file("cap", 8'388'637);
  EXPECT_EQ(uploads::put_file(policy(), {kUrl, "image/png", {}, 8'388'637}, file, server.seams()), 8'388'637u);
  EXPECT_EQ(server.requests().at(0).at("body_length"), 8'388'637);
  const auto above = folder.file("above", 8'388'638);
  EXPECT_EQ(uploads::put_file(policy(), {kUrl, "image/png", {}, 8'388'637}, above, server.seams()).error().code(),
            "too_large");
}

// The ticket signs a length of 100, equal to its limit as the policy demands, but the file has 60
// bytes. The request must carry one Content-Length of 60; sending the ticket's value as well would
// announce 40 bytes that do not follow.
TEST(UploadTransfer, TheLengthComesFromTheBodyAndTheTicketsHeadersAreSent) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 200}});
  Folder folder;
  const auto file = folder.file("sixty", 60);
  const UploadTicket ticket{kUrl, "image/png", {{"Content-Length", "100"}, {"If-None-Match", "*"}}, 100};
  EXPECT_EQ(uploads::put_file(policy(), ticket, file, server.seams()), 60u);

  const auto request = server.requests().at(0);
  EXPECT_EQ(header_values(request, "content-length"), std::vector<std::string>{"60"});
  EXPECT_EQ(header_values(request, "if-none-match"), std::vector<std::string>{"*"});
  EXPECT_EQ(header_values(request, "content-type"), std::vector<std::string>{"image/png"});
  // libcurl can add "Expect: 100-continue" to an upload by itself; the request must not have it.
  EXPECT_TRUE(header_values(request, "expect").empty());
  EXPECT_EQ(request.at("body_length"), 60);
  EXPECT_EQ(request.at("target"), "/k/asset.png?X-Amz-Signature=sig");
}

// The 2xx codes listed count as success and give the byte count; the others become "status:N". The
// redirect codes 307 and 304 are plain failures like 403 and 500.
TEST(UploadTransfer, StatusesAreMappedAndNeverFollowed) {
  struct Case {
    int status;
    std::optional<std::string> code;  // none: success
  };
  const Case cases[] = {{200, {}}, {201, {}}, {204, {}}, {307, "status:307"}, {403, "status:403"},
                        {304, "status:304"}, {500, "status:500"}};
  ObjectStorage server;
  Folder folder;
  const auto file = folder.file("f", 5);
  for (const auto& c : cases) {
    // The same path gets a new answer before each upload. Every answer carries a Location, so a
    // client that followed redirects would show up as a request for /elsewhere, and a small body
    // that the client has to cope with.
    server.route("/k/asset.png", {{"status", c.status}, {"headers", json::array({json::array({"Location", "/elsewhere"})})}, {"body_size", 3}});
    const auto sent = uploads::put_file(policy(), {kUrl, "image/png", {}, 5}, file, server.seams());
    if (!c.code) {
      EXPECT_EQ(sent, 5u) << c.status;
      continue;
    }
    ASSERT_FALSE(sent) << c.status;
    EXPECT_EQ(sent.error().code(), *c.code);
    EXPECT_EQ(sent.error().text(), "Upload failed with HTTP status " + std::to_string(c.status));
    expect_no_url(sent.error());
  }
  for (const auto& r : server.requests()) EXPECT_NE(r.at("target"), "/elsewhere");
  // Seven cases must give seven requests, so a retry after the 500 would be seen here.
  EXPECT_EQ(server.requests().size(), std::size(cases)) << "no retries";
}

// Each source must be refused before a request is made, although the server would accept the
// upload.
TEST(UploadTransfer, SourcesThatAreNoRegularFile) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 200}});
  Folder folder;
  ::mkfifo((folder.path / "pipe").c_str(), 0600);
  // A directory, a missing path, a character device and a FIFO. Opening a FIFO for reading
  // normally blocks until a writer comes, and none does here, so a plain blocking open would hang
  // the test.
  for (const fs::path& source : {folder.path, folder.path / "missing", fs::path("/dev/null"), folder.path / "pipe"}) {
    const auto sent = uploads::put_file(policy(), {kUrl, "image/png", {}, 5}, source, server.seams());
    ASSERT_FALSE(sent) << source;
    EXPECT_EQ(sent.error().code(), "unsupported_source") << source;
  }
  EXPECT_TRUE(server.requests().empty());
}

// A missing file gives unsupported_source in the test above. Getting denied for the same path
// shows that the ticket is checked first.
TEST(UploadTransfer, DeniedTicketsNeverOpenTheFile) {
  Folder folder;
  // A ticket over the cap is denied, not too large, and the file does not
  // even exist.
  for (const UploadTicket& t : {UploadTicket{kUrl, "image/png", {}, 8'388'638},
                                UploadTicket{"https://tandrill-test.s3.storage.test:8443/k", "image/png", {}, 5},
                                UploadTicket{kUrl, "", {}, 5}}) {
    // No seams are passed and no server runs, since the refusal has to come before any connection.
    const auto sent = uploads::put_file(policy(), t, folder.path / "missing");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code(), "denied");
  }
}

TEST(UploadTransfer, NoResponseIsNetwork) {
  Folder folder;
  const auto file = folder.file("f", 5);
  uploads::Seams closed;
  closed.ca_file = tandrill::testing::kCertDir + "/ca.pem";
  closed.connect_to = {":443:127.0.0.1:" + std::to_string(tandrill::testing::closed_port())};
  // No ObjectStorage has been made yet in this test, and its constructor is what clears the
  // proxies elsewhere. A proxy left in the environment would take the connection away from the
  // closed port.
  tandrill::testing::clear_proxy_environment();
  const auto sent = uploads::put_file(policy(), {kUrl, "image/png", {}, 5}, file, closed);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "network");
  expect_no_url(sent.error());

  // A server the client does not trust gets no body.
  ObjectStorage untrusted("other-leaf");
  untrusted.route("/k/asset.png", {{"status", 200}});
  const auto refused = uploads::put_file(policy(), {kUrl, "image/png", {}, 5}, file, untrusted.seams());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "network");
  // The certificate is rejected during the TLS handshake, before any HTTP is sent, so the server's
  // log holds no request.
  EXPECT_TRUE(untrusted.requests().empty());
}

// These bytes are not line breaks, and the failure is reported as network rather than denied.
TEST(UploadTransfer, AControlCharacterInAHeaderIsNetworkBeforeAnyConnection) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 200}});
  Folder folder;
  const auto file = folder.file("f", 5);
  // The length 11 is given for the last content type because the text holds a NUL: 9 characters,
  // the NUL and an "x". Built without it, the string would end at "image/png" and be valid.
  for (const UploadTicket& t : {UploadTicket{kUrl, "image/png\x01", {}, 5},
                                UploadTicket{kUrl, "image/png\x7f", {}, 5},
                                UploadTicket{kUrl, std::string("image/png\0x", 11), {}, 5}}) {
    const auto sent = uploads::put_file(policy(), t, file, server.seams());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code(), "network");
  }
  EXPECT_EQ(server.handshakes(), 0);
  // A tab is an ordinary header byte.
  EXPECT_EQ(uploads::put_file(policy(), {kUrl, "image/png;\tq=1", {}, 5}, file, server.seams()), 5u);
}

// Three uploads to the same host must give three handshakes, so no connection is kept and reused
// between calls.
TEST(UploadTransfer, EveryTransferHasItsOwnConnection) {
  ObjectStorage server;
  server.route("/k/asset.png", {{"status", 200}});
  Folder folder;
  const auto file = folder.file("f", 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(uploads::put_file(policy(), {kUrl, "image/png", {}, 5}, file, server.seams()), 5u);
  EXPECT_EQ(server.handshakes(), 3);
}

}  // namespace
