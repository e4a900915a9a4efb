// The screen capture's portal path and the screenshot permission, against
// the fake portal's Screenshot and PermissionStore on a private bus. The
// capture path is chosen through the injected environment; the shell's
// monitors are plain values.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_portal.hpp"
#include "screenshot/capture.hpp"
#include "tandrill/base/log.hpp"

using namespace tandrill;
using base::json::Value;
using commands::ScreenshotError;
using tandrill::testing::FakePortal;
using tandrill::testing::read_file;
using tandrill::testing::TempDir;
using tandrill::testing::write_file;
namespace fs = std::filesystem;
namespace capture = screenshot::linux;

namespace {

constexpr std::string_view kLinux = "tandrill::screenshot::linux";

shell::Monitor monitor(std::int32_t x, std::uint32_t w, std::uint32_t h) {
  shell::Monitor m;
  m.position = {x, 0};
  m.size = {w, h};
  return m;
}

// Two 64x32 monitors side by side; the window is on the second.
struct Shell {
  std::vector<shell::Monitor> monitors = {monitor(0, 64, 32), monitor(64, 64, 32)};
  std::optional<shell::Monitor> current = monitors[1];
  int focused = 0;

  screenshot::ShellQueries queries() {
    return screenshot::ShellQueries{
        .cursor_position = [] { return std::expected<shell::PhysicalPosition, std::string>(std::unexpected("none")); },
        .available_monitors = [this] { return std::expected<std::vector<shell::Monitor>, std::string>(monitors); },
        .primary_monitor = [this] { return std::expected<std::optional<shell::Monitor>, std::string>(monitors[0]); },
        .current_monitor = [this] { return std::expected<std::optional<shell::Monitor>, std::string>(current); },
        .focus = [this] {
          ++focused;
          return std::expected<void, std::string>{};
        },
    };
  }
};

capture::CaptureOptions wayland() {
  return capture::CaptureOptions{
      .env = clipboard_native::EnvView::of({{"WAYLAND_DISPLAY", "wayland-1"},
                                            {"HOME", std::getenv("HOME")},
                                            {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")}}),
      .sleep = [](std::chrono::milliseconds) {},
      .connect = {.sleep = [](std::chrono::milliseconds) {}},
      .request = {std::chrono::seconds(60)},
  };
}

Value stripes(int w, int h, std::vector<std::vector<int>> colours, double mtime_offset = 0) {
  Value pixels = Value::array();
  for (const auto& c : colours) pixels.push_back(Value(c));
  return {{"width", w}, {"height", h}, {"pixels", pixels}, {"mtime_offset_s", mtime_offset}};
}

std::string file_uri(const fs::path& p) { return "file://" + p.string(); }

std::string uri_results(const std::string& uri) { return "{'uri': <'" + uri + "'>}"; }

class ScreenshotPortal : public ::testing::Test {
 protected:
  FakePortal fake;
  Shell desk;
  TempDir tmp;

  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    fake.seed("screenshot", "screenshot", {{"app.tandrill.desktop", {"yes"}}});
  }

  portal::ConnectionPtr connect() {
    auto c = portal::connect(wayland().connect);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }
  // The fake's file for a call, written into this case's own folder (the
  // cases run side by side).
  Value here(Value file) {
    file["folder"] = tmp.path.string();
    return file;
  }
  std::vector<fs::path> shots_left() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path))
      if (e.path().filename().string().starts_with("shot-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(ScreenshotPortal, AGrantedCaptureSendsOneNonInteractiveRequestAndCropsToTheMonitor) {
  fake.script("Screenshot", {{"file", here(stripes(128, 32, {{200, 10, 10, 255}, {10, 20, 250, 255}}))}});
  auto queries = desk.queries();
  ASSERT_TRUE(capture::ensure_access(queries, wayland()));
  fake.clear_calls();
  auto shot = capture::grab(queries, wayland());
  ASSERT_TRUE(shot) << shot.error().message;
  const auto calls = fake.calls_of("Screenshot");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"][0], "");
  const Value& options = calls[0]["args"][1];
  EXPECT_EQ(options.size(), 2u) << options.dump();
  EXPECT_EQ(options["interactive"], false);
  EXPECT_EQ(calls[0]["option_types"], Value({{"handle_token", "s"}, {"interactive", "b"}}));

  EXPECT_EQ(shot->width, 64u);
  EXPECT_EQ(shot->height, 32u);
  EXPECT_EQ(shot->frame, (screenshot::CaptureFrame{64, 0, 64, 32}));
  std::size_t other = 0;
  for (std::size_t i = 0; i < shot->pixels.size(); i += 4) other += shot->pixels.compare(i, 4, "\x0a\x14\xfa\xff") != 0;
  EXPECT_EQ(other, 0u) << "the right half only";
  EXPECT_TRUE(shots_left().empty()) << "the portal's file is removed";

  // An answer of another size is kept whole; the frame is still the window's
  // monitor's.
  fake.script("Screenshot", {{"file", here(stripes(100, 20, {{1, 2, 3, 255}}))}});
  shot = capture::grab(queries, wayland());
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->width, 100u);
  EXPECT_EQ(shot->height, 20u);
  EXPECT_EQ(shot->frame, (screenshot::CaptureFrame{64, 0, 64, 32}));
}

TEST_F(ScreenshotPortal, OnlyALocalFileInsideTheExpectedFoldersIsReadAndRemoved) {
  auto connection = connect();
  ASSERT_TRUE(connection);
  const std::string png = read_file(fs::path(TANDRILL_TEST_DIR) / ".." / ".." / "icons" / "icon.png");
  ASSERT_FALSE(png.empty());
  // The session's HOME and runtime folder lie in the system's temporary
  // folder, so this case names a temporary folder of its own.
  const fs::path allowed = fs::canonical(tmp.path) / "allowed";
  fs::create_directories(allowed);
  auto options = wayland();
  options.env = clipboard_native::EnvView::of(
      {{"WAYLAND_DISPLAY", "wayland-1"}, {"HOME", std::getenv("HOME")}, {"TMPDIR", allowed.string()}});
  const fs::path spaced = allowed / "a b.png", plain = allowed / "x.png";
  fs::create_directories(fs::path(std::getenv("HOME")) / "Documents");
  const fs::path private_file = fs::path(std::getenv("HOME")) / "Documents" / "letter.png";
  write_file(private_file, png);
  const fs::path link = allowed / "link.png";
  fs::create_symlink(private_file, link);

  struct Case {
    const char* what;
    std::string uri;
    std::optional<fs::path> file;  // written before, read and removed
    std::string failure;           // empty: read
  };
  const std::string not_local = "The portal did not return a local screenshot";
  const std::string outside = "The portal returned a screenshot outside the expected folders";
  const Case cases[] = {
      {"percent-encoded space", "file://" + allowed.string() + "/a%20b.png", spaced, ""},
      {"host localhost", "file://localhost" + plain.string(), plain, ""},
      {"another host", "file://otherhost" + plain.string(), std::nullopt, not_local},
      {"another scheme", "https://localhost" + plain.string(), std::nullopt, not_local},
      {"a decoded NUL", "file://" + allowed.string() + "/x%00.png", std::nullopt, not_local},
      {"no URL", "not a url", std::nullopt, "relative URL without a base"},
      {"a private file", file_uri(private_file), std::nullopt, outside},
      {"a link to it", file_uri(link), std::nullopt, outside},
      {"a directory", file_uri(allowed), std::nullopt, outside},
      {"the folder above", file_uri(tmp.path / "x.png"), tmp.path / "x.png", outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file) write_file(*c.file, png);
    fake.script("Screenshot", {{"results", uri_results(c.uri)}});
    auto bytes = capture::portal_shot(connection, options);
    if (c.failure.empty()) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(*bytes, png);
      EXPECT_FALSE(fs::exists(*c.file));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), ScreenshotError::failed(c.failure));
    }
  }
  EXPECT_EQ(read_file(private_file), png) << "the private file is untouched";
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ScreenshotPortal, AFileOlderThanTheRequestIsReadButLeft) {
  auto connection = connect();
  ASSERT_TRUE(connection);
  base::log::Capture logs;
  // Well past the 2 s allowed, so a slow machine cannot bring it back inside.
  fake.script("Screenshot", {{"file", here(stripes(4, 4, {{9, 9, 9, 255}}, -10))}});
  auto old_shot = capture::portal_shot(connection, wayland());
  ASSERT_TRUE(old_shot) << old_shot.error().message;
  auto left = shots_left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(logs.records(kLinux),
            std::vector({base::log::Record{base::log::Level::Warn, std::string(kLinux),
                                           "Leaving a portal screenshot older than the request: \"" +
                                               fs::canonical(left[0]).string() + "\""}}));
  fs::remove(left[0]);

  // Written 1 s before the fake answers, which is after the request began.
  fake.script("Screenshot", {{"file", here(stripes(4, 4, {{9, 9, 9, 255}}, -1))}});
  ASSERT_TRUE(capture::portal_shot(connection, wayland()));
  EXPECT_TRUE(shots_left().empty());
  EXPECT_EQ(logs.records(kLinux).size(), 1u);
}

TEST_F(ScreenshotPortal, FailedAnswersGiveTheirTexts) {
  auto queries = desk.queries();
  struct Case {
    const char* what;
    Value script;
    ScreenshotError error;
  };
  const Case cases[] = {
      {"no uri", Value::object(), ScreenshotError::failed("The portal returned no screenshot")},
      {"a uri that is no string", {{"results", "{'uri': <uint32 5>}"}},
       ScreenshotError::failed("The portal returned no screenshot")},
      {"garbage bytes", {{"file", here({{"bytes", "this is no image"}})}}, ScreenshotError::failed("Unknown image format")},
      {"cancel", {{"code", 1}}, ScreenshotError::portal_declined()},
      {"ended", {{"code", 2}}, ScreenshotError::failed("The desktop ended the request")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.script("Screenshot", c.script);
    auto shot = capture::grab(queries, wayland());
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), c.error);
  }
  EXPECT_TRUE(shots_left().empty());

  fake.script("Screenshot", {{"response", "never"}});
  auto options = wayland();
  options.request.wait = std::chrono::milliseconds(200);
  auto silent = capture::grab(queries, options);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), ScreenshotError::failed("The desktop did not answer"));
}

TEST_F(ScreenshotPortal, TheStoredPermissionDecidesBeforeAnyShot) {
  auto queries = desk.queries();
  fake.seed("screenshot", "screenshot", {{"app.tandrill.desktop", {"no"}}});
  fake.clear_calls();
  auto denied = capture::ensure_access(queries, wayland());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), ScreenshotError::portal_declined());
  EXPECT_TRUE(fake.calls_of("Screenshot").empty());
  EXPECT_EQ(desk.focused, 0);

  // No decision yet: the window is focused and one consent shot is taken,
  // then the capture takes its own.
  fake.seed("screenshot", "screenshot", nullptr);
  fake.script("Screenshot", {{"consent", "yes"}, {"file", here(stripes(128, 32, {{5, 5, 5, 255}}))}});
  ASSERT_TRUE(capture::ensure_access(queries, wayland()));
  EXPECT_EQ(desk.focused, 1);
  ASSERT_TRUE(capture::grab(queries, wayland()));
  EXPECT_EQ(fake.calls_of("Screenshot").size(), 2u);
  EXPECT_TRUE(shots_left().empty());

  // The user refuses: declined, whatever the consent shot itself gave.
  fake.seed("screenshot", "screenshot", nullptr);
  fake.script("Screenshot", {{"consent", "no"}, {"code", 2}});
  denied = capture::ensure_access(queries, wayland());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), ScreenshotError::portal_declined());

  // Still no decision after a failed shot: the shot's own error.
  fake.seed("screenshot", "screenshot", nullptr);
  fake.script("Screenshot", {{"code", 2}});
  denied = capture::ensure_access(queries, wayland());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), ScreenshotError::failed("The desktop ended the request"));
}

TEST_F(ScreenshotPortal, AFocusThatFailsIsOnlyAWarning) {
  auto queries = desk.queries();
  queries.focus = [] { return std::expected<void, std::string>(std::unexpected("the window is gone")); };
  fake.seed("screenshot", "screenshot", nullptr);
  fake.script("Screenshot", {{"consent", "yes"}, {"file", here(stripes(4, 4, {{5, 5, 5, 255}}))}});
  base::log::Capture logs;
  ASSERT_TRUE(capture::ensure_access(queries, wayland()));
  EXPECT_EQ(logs.records(kLinux),
            std::vector({base::log::Record{base::log::Level::Warn, std::string(kLinux),
                                           "Could not focus the panel for the screenshot permission: the window is "
                                           "gone"}}));
  EXPECT_EQ(fake.calls_of("Screenshot").size(), 1u);
  EXPECT_TRUE(shots_left().empty());
}

TEST_F(ScreenshotPortal, OnX11NothingIsAskedOfTheBus) {
  auto queries = desk.queries();
  fake.clear_calls();
  auto options = wayland();
  options.env = clipboard_native::EnvView::of({{"WAYLAND_DISPLAY", ""}});
  EXPECT_TRUE(capture::ensure_access(queries, options));
  EXPECT_EQ(fake.calls(), Value::array());
}

TEST(ScreenshotPortalStore, AMissingPermissionStoreIsOnlyAWarning) {
  FakePortal fake{{"--no-permission-store"}};
  ASSERT_TRUE(fake.ready());
  Shell desk;
  base::log::Capture logs;
  ASSERT_TRUE(capture::ensure_access(desk.queries(), wayland()));
  const auto records = logs.records(kLinux);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with("Could not read the screenshot permission: ")) << records[0].message;
  EXPECT_TRUE(fake.calls_of("Screenshot").empty());
}

}  // namespace
