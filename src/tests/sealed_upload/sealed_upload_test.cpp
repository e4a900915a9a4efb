// upload_clipboard_asset of staged sealed bytes through the program's own
// HTTPS transfer, which reads its test seams (the test CA and the connect-to
// entry) from the environment, against the scripted object store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../clipboard-native/tests/temp_dir.hpp"
#include "commands/clipboard_items.hpp"
#include "context/context.hpp"
#include "object_storage.hpp"
#include "state/app_state.hpp"

using namespace tandrill;
namespace fs = std::filesystem;

namespace {

TEST(SealedUpload, StagedSealedBytesReachTheStorageServerThroughTheSeams) {
  tandrill::testing::ObjectStorage server;
  server.route("/k/sealed.bin", {{"status", 200}});
  const auto seams = server.seams();
  ASSERT_EQ(::setenv("TANDRILL_TEST_CA_FILE", seams.ca_file.c_str(), 1), 0);
  ASSERT_EQ(::setenv("TANDRILL_TEST_CONNECT_TO", seams.connect_to.at(0).c_str(), 1), 0);

  tandrill::testing::TempDir dir;
  const fs::path root = dir.path / "clipboard";
  fs::create_directories(root / "outbox" / "c1");
  const std::string sealed(61, 's');
  {
    std::ofstream(root / "outbox" / "c1" / "a1", std::ios::binary) << sealed;
  }
  shell::App app = shell::App::headless(*context::build());
  app.manage(state::AppState{});
  commands::ClipboardBindings b;
  b.clipboard_root = [&](shell::App&) { return std::expected<fs::path, std::string>(root); };
  b.transfer = commands::https_asset_transfer();

  const uploads::UploadTicket ticket{"https://tandrill-test.s3.storage.test/k/sealed.bin?X-Amz-Signature=sig",
                                     "application/octet-stream",
                                     {{"if-none-match", "*"}},
                                     sealed.size()};
  const auto sent = commands::upload_clipboard_asset("sealed:c1/a1", ticket, app, b);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, sealed.size());
  // A handle that leaves the outbox sends nothing.
  const auto refused = commands::upload_clipboard_asset("sealed:c1/../a1", ticket, app, b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "unsupported_source");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("method"), "PUT");
  EXPECT_EQ(requests[0].at("body_length"), static_cast<int>(sealed.size()));
  ::unsetenv("TANDRILL_TEST_CA_FILE");
  ::unsetenv("TANDRILL_TEST_CONNECT_TO");
}

}  // namespace
