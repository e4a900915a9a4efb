// Start-up with the program's clipboard steps and its real monitor thread:
// a copy is captured once integration is switched on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "context/context.hpp"
#include "state/setup.hpp"
#include "tandrill/clipboard_native/linux_clipboard.hpp"
#include "tests/clipboard_services.hpp"

namespace {

using namespace tandrill;
namespace fs = std::filesystem;
namespace lc = clipboard_native::linux_clipboard;

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// The session's HOME and data folders are the test's own (x11-session,
// sway-session), and the monitor thread outlives the test case, so the
// environment is left as it is.
TEST(StartUp, TheMonitorCapturesOnceIntegrationIsSwitchedOn) {
  auto scripted = std::make_shared<tandrill::testing::ScriptedServices>();
  tandrill::testing::TempDir scratch;
  scripted->root = scratch.path;
  shell::App app = shell::App::headless(*context::build());
  auto dialogs = std::make_shared<shell::dialog::ScriptedProvider>(std::vector<shell::dialog::Answer>{});
  const auto r = state::setup(app, {std::make_shared<tandrill::testing::ProgramClipboardSteps>(scripted, true), dialogs,
                                    "https://site.test"});
  ASSERT_TRUE(r) << r.error();
  const auto staging = *app.app_data_dir() / "clipboard" / "staging";
  ASSERT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(entries(staging).empty());

  auto client = lc::ClipboardHandle::open();
  ASSERT_TRUE(client) << client.error();
  app.state<state::AppState>().clipboard_integration_enabled.store(true);
  // The first capture follows the first change after the monitor's cycle
  // has begun, which nothing outside shows; so copy again until one lands.
  std::vector<fs::path> staged;
  for (std::uint8_t i = 1; i < 100 && staged.empty(); ++i) {
    const clipboard_native::staged_image::RgbaImage image{1, 1, std::string{char(i), 0, 0, char(0xff)}};
    ASSERT_TRUE((*client)->set_image(lc::Selection::Clipboard, image));
    for (int wait = 0; wait < 50 && staged.empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      staged = entries(staging);
    }
  }
  ASSERT_FALSE(staged.empty());
  EXPECT_EQ(staged[0].extension(), ".png");
  EXPECT_EQ(staged[0].filename().string().size(), 16u);
  app.state<state::AppState>().clipboard_integration_enabled.store(false);
}

}  // namespace
