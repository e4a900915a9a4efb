// The screenshot commands through the router, over detached invocations of
// a headless application: the argument records, the capture's states, the
// crop, and the staging failures. The desktop side (permission, hiding,
// capture, overlay window, "main") is replaced by recording bindings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/router.hpp"
#include "commands/screenshot_commands.hpp"
#include "context/context.hpp"
#include "screenshot/capture_session.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/copy_detection/services/images.hpp"
#include "temp_dir.hpp"

using namespace tandrill;
using commands::ScreenshotError;
using shell::Invocation;
using shell::Value;
namespace fs = std::filesystem;
namespace images = copy_detection::services::images;

namespace {

// Small, and with unequal sides so that swapped dimensions cannot pass; as RGBA the picture takes
// 6 x 4 x 4 = 96 bytes.
constexpr std::uint32_t kW = 6, kH = 4;

// The bound only keeps a broken run from hanging; nothing is timed.
bool until(const std::function<bool()>& condition) {
  // 3000 rounds of 5 ms give about 15 seconds. The condition is tested once more after the last
  // sleep, so a change during that sleep still counts.
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// RGBA where pixel (x, y) is (x, y, x + y, 255).
std::string picture(std::uint32_t w = kW, std::uint32_t h = kH) {
  // The first two bytes of a pixel are its own column and row, so no two pixels are alike and a
  // crop that is off by one cannot match. Pixel (5, 3) is (5, 3, 8, 255).
  std::string out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out += {char(x), char(y), char(x + y), char(255)};
  return out;
}

// Stands in for the desktop: the bindings write each step they are asked for into calls and answer
// with the errors or pixels set here. Only calls is guarded by the mutex, so a test sets the other
// members before it starts the command that reads them.
struct Desk {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Unset means the step succeeds.
  std::optional<ScreenshotError> access_error, grab_error;
  std::optional<std::string> overlay_error;
  std::string pixels = picture();
  // Holds the capture until released, for concurrent begins.
  std::shared_future<void> hold;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  // Takes the list and leaves it empty, so each check sees only the calls made since the previous
  // one. Tests also use it just to discard calls they do not care about.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// One application with its own staging folder, router and recorded desktop. A test may adjust desk
// and bindings first, then calls install, and from then on drives the commands by name as a window
// would. Members are destroyed in reverse order, so the staging folder object outlives the
// application.
struct Fixture {
  tandrill::testing::TempDir staging;
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;
  // Shared with the bindings, which keep the desk alive for as long as any copy of them exists.
  std::shared_ptr<Desk> desk = std::make_shared<Desk>();
  commands::ScreenshotBindings bindings;

  Fixture() {
    // The application state has to be managed before the next line looks it up to point staging at
    // this fixture's folder.
    app.manage(state::AppState{});
    (*app.state<state::AppState>().inner->lock())->staging_dir = staging.path;
    // Registers the session that state() and the commands look up through the application.
    screenshot::register_capture_session(app);
    auto d = desk;
    bindings = commands::ScreenshotBindings{
        .ensure_access =
            [d](const commands::CallingWindow& c) -> std::expected<void, ScreenshotError> {
          d->note("ensure_access " + c.label);
          if (d->access_error) return std::unexpected(*d->access_error);
          return {};
        },
        .grab =
            [d](const commands::CallingWindow&) -> std::expected<screenshot::ScreenCapture, ScreenshotError> {
          d->note("grab");
          // Waits after noting the call, so a test can hold a begin in the middle of its capture;
          // without a hold the future is not valid and the grab goes straight on.
          if (d->hold.valid()) d->hold.wait();
          if (d->grab_error) return std::unexpected(*d->grab_error);
          // The frame 10, 20, 30, 40 is unrelated to the 6 x 4 pixels, so a session record that
          // derived the frame from the image would be noticed.
          return screenshot::ScreenCapture{d->pixels, kW, kH, {10, 20, 30, 40}};
        },
        .hide =
            [d](const commands::CallingWindow& c) -> std::expected<void, std::string> {
          d->note("hide " + c.label);
          return {};
        },
        .open_overlay =
            [d](shell::App&, const screenshot::CaptureFrame&) -> std::expected<void, std::string> {
          d->note("open_overlay");
          if (d->overlay_error) return std::unexpected(*d->overlay_error);
          return {};
        },
        .overlay_exists = [](shell::App&) { return true; },
        .show_main_window =
            [d](shell::App&) -> std::expected<void, std::string> {
          d->note("show main");
          return {};
        },
        .allow_focus = [](shell::App&) {},
        .stage = {},
    };
  }
  // Kept out of the constructor so that a test can replace bindings, such as the staging writer or
  // the identifier source, before the commands are registered.
  void install() { commands::register_screenshot_commands(router, bindings); }

  // Runs one command as the given window and waits for its answer. Several commands depend on the
  // window's label, so calls meant to come from the overlay must pass it.
  Invocation::Reply call(std::string cmd, Value args = Value::object(), std::string window = "main") {
    // A promise can only be moved, while the shared pointer lets the reply callback be copied and
    // keeps the promise alive until the answer arrives.
    auto done = std::make_shared<std::promise<Invocation::Reply>>();
    auto fut = done->get_future();
    auto inv = Invocation::detached(
        app, std::move(cmd), std::move(args), false, [done](Invocation::Reply r) { done->set_value(std::move(r)); },
        std::move(window));
    EXPECT_TRUE(router(inv));
    // Blocks until the callback has run, so it makes no difference on which thread the command
    // replies.
    return fut.get();
  }
  static Value json(const Invocation::Reply& r) { return Value::parse(r.body); }

  // Gives JSON null when the capture was opened and the error record otherwise.
  Value begin() {
    return json(call("begin_screenshot_capture", {{"settings", {{"canExtract", true}, {"canDescribe", false}}}}));
  }
  // Returns the raw reply, because a successful crop carries PNG bytes that must not be parsed as
  // JSON.
  Invocation::Reply crop(std::uint32_t sx, std::uint32_t sy, std::uint32_t w, std::uint32_t h) {
    return call("crop_screenshot_capture", {{"sx", sx}, {"sy", sy}, {"width", w}, {"height", h}});
  }
  Value end(bool keep) { return json(call("end_screenshot_capture", {{"keepPixels", keep}})); }

  // Lists whatever is in the folder, not only screenshots, so a leftover temporary file would be
  // found too. The order is not defined, which is why tests expect at most one entry.
  std::vector<fs::path> staged() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(staging.path)) out.push_back(e.path());
    return out;
  }
  // Returns a copy made under the lock. The guard is gone when the caller looks at the copy, so a
  // test can go on to run commands that need the lock.
  screenshot::CaptureState state() {
    auto guard = app.state<screenshot::CaptureSession>().lock();
    return *guard;
  }
};

// The record for an ordinary failure; a declined portal request has its own kind and no message.
Value failed(const std::string& message) { return {{"kind", "failed"}, {"message", message}}; }

// The PNG's pixels, decoded.
images::RgbaImage decoded(const std::string& png) {
  // Non-fatal checks, since the fatal ones of gtest can only be used in functions that return
  // nothing.
  auto format = images::guess_format(png);
  EXPECT_EQ(format, images::Format::Png);
  auto dims = images::probe_dimensions(images::Format::Png, png);
  EXPECT_TRUE(dims);
  // The decoder may use up to 64 MiB, far more than these pictures need.
  auto image = images::decode(images::Format::Png, png, *dims, std::size_t(64) << 20);
  EXPECT_TRUE(image) << (image ? "" : image.error());
  // An empty image makes the caller's own comparison fail in place of reading a result that is not
  // there.
  return image ? *image : images::RgbaImage{};
}

// Bad arguments are turned away with status 400 and the reader's exact text before a command does
// anything; the second half reads the accepted forms directly, without the router. The texts are
// part of the contract with the callers, so a change of wording breaks these cases.
TEST(ScreenshotRecords, ArgumentsAreReadAsTheBridgeReadsThem) {
  Fixture f;
  f.install();
  const std::string begin = "begin_screenshot_capture";
  const auto args = [](Value settings) { return Value{{"settings", std::move(settings)}}; };
  struct Case {
    const char* what;
    std::string command;
    Value args;
    std::string error;  // the argument reader's text
  };
  // Limits are tested just past the edge: 4294967296 is 2^32, one more than a u32 holds. Numbers
  // are judged by how they are written, so 10.0 is refused although it is whole. Members are read
  // in sorted order, which puts canDescribe before canExtract and decides whose fault is reported
  // when several are wrong.
  const Case cases[] = {
      {"an unknown member", begin, args({{"canExtract", true}, {"canDescribe", true}, {"theme", "dark"}}),
       "invalid args `settings` for command `begin_screenshot_capture`: unknown field `theme`, expected one of "
       "`canExtract`, `canDescribe`, `notice`"},
      {"a number for a flag", begin, args({{"canExtract", 1}, {"canDescribe", true}}),
       "invalid args `settings` for command `begin_screenshot_capture`: invalid type: integer `1`, expected a "
       "boolean"},
      {"only canDescribe", begin, args({{"canDescribe", true}}),
       "invalid args `settings` for command `begin_screenshot_capture`: missing field `canExtract`"},
      {"an empty object", begin, args(Value::object()),
       "invalid args `settings` for command `begin_screenshot_capture`: missing field `canExtract`"},
      {"a short array", begin, args(Value::array({true, false})),
       "invalid args `settings` for command `begin_screenshot_capture`: invalid length 2, expected struct "
       "EditorSettings with 3 elements"},
      {"no settings", begin, Value::object(),
       "invalid args `settings` for command `begin_screenshot_capture`: command begin_screenshot_capture missing "
       "required key settings"},
      {"members sorted: canDescribe's fault comes first", begin,
       args({{"notice", 5}, {"canExtract", "x"}, {"canDescribe", "y"}}),
       "invalid args `settings` for command `begin_screenshot_capture`: invalid type: string \"y\", expected a "
       "boolean"},
      {"an action in capitals", "screenshot_choice",
       {{"choice", {{"action", "Save"}, {"crop", {{"sx", 0}, {"sy", 0}, {"width", 1}, {"height", 1}}}, {"markup", nullptr}}}},
       "invalid args `choice` for command `screenshot_choice`: unknown variant `Save`, expected one of `save`, "
       "`extract`, `describe`"},
      {"a negative crop", "screenshot_choice",
       {{"choice", {{"action", "save"}, {"crop", {{"sx", -1}, {"sy", 0}, {"width", 1}, {"height", 1}}}, {"markup", nullptr}}}},
       "invalid args `choice` for command `screenshot_choice`: invalid value: integer `-1`, expected u32"},
      {"a crop beyond u32", "screenshot_choice",
       {{"choice",
         {{"action", "save"}, {"crop", {{"sx", 4294967296LL}, {"sy", 0}, {"width", 1}, {"height", 1}}}, {"markup", nullptr}}}},
       "invalid args `choice` for command `screenshot_choice`: invalid value: integer `4294967296`, expected u32"},
      {"a fractional width", "screenshot_choice",
       {{"choice", {{"action", "save"}, {"crop", {{"sx", 0}, {"sy", 0}, {"width", 10.5}, {"height", 1}}}, {"markup", nullptr}}}},
       "invalid args `choice` for command `screenshot_choice`: invalid type: floating point `10.5`, expected u32"},
      {"a whole number written as a float", "screenshot_choice",
       {{"choice", {{"action", "save"}, {"crop", {{"sx", 0}, {"sy", 0}, {"width", 10.0}, {"height", 1}}}, {"markup", nullptr}}}},
       "invalid args `choice` for command `screenshot_choice`: invalid type: floating point `10.0`, expected u32"},
      {"no markup", "screenshot_choice",
       {{"choice", {{"action", "save"}, {"crop", {{"sx", 0}, {"sy", 0}, {"width", 1}, {"height", 1}}}}}},
       "invalid args `choice` for command `screenshot_choice`: missing field `markup`"},
      {"a crop outside u32", "crop_screenshot_capture", {{"sx", -1}, {"sy", 0}, {"width", 1}, {"height", 1}},
       "invalid args `sx` for command `crop_screenshot_capture`: invalid value: integer `-1`, expected u32"},
      {"keepPixels not a boolean", "end_screenshot_capture", {{"keepPixels", "yes"}},
       "invalid args `keepPixels` for command `end_screenshot_capture`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The overlay's label, so the choice cases are not refused for coming from the wrong window.
    auto r = f.call(c.command, c.args, "screenshot");
    EXPECT_EQ(r.status, 400);
    // The body is a bare JSON string here, not the record with kind and message that a command's
    // own failure gives.
    EXPECT_EQ(Fixture::json(r), Value(c.error));
  }
  // A begin that got past its arguments would have left at least ensure_access in the list.
  EXPECT_TRUE(f.desk->taken().empty()) << "no handler ran";

  // What reads.
  namespace json = base::json;
  const auto settings = [](Value v) {
    return json::required_arg(json::Invocation{"begin_screenshot_capture", {{"settings", std::move(v)}}}, "settings",
                              screenshot::read_editor_settings);
  };
  EXPECT_EQ(*settings({{"canExtract", true}, {"canDescribe", false}}), (screenshot::EditorSettings{true, false, {}}));
  // An absent notice and a null one read the same.
  EXPECT_EQ(*settings({{"canExtract", true}, {"canDescribe", false}, {"notice", nullptr}}),
            (screenshot::EditorSettings{true, false, {}}));
  // The array form is positional: canExtract, canDescribe, notice. Here the null must be written
  // out, since two elements are an error in the cases above.
  EXPECT_EQ(*settings(Value::array({true, false, nullptr})), (screenshot::EditorSettings{true, false, {}}));
  EXPECT_EQ(*settings(Value::array({false, true, "n"})), (screenshot::EditorSettings{false, true, "n"}));
  // The variant as an object with a null value is accepted as well as the plain string "save".
  auto action = screenshot::read_editor_action(json::Node(Value{{"save", nullptr}}));
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, screenshot::EditorAction::Save);
}

// Records keep the order of their own fields, while free JSON inside them is sorted by key. The
// exact strings matter because the output is compared as text.
TEST(ScreenshotRecords, WritersAreCompactInTableOrder) {
  using base::json::write;
  commands::ScreenshotEditorSession session{"/s/screenshot-x.png", 3840, 2160, {1920, 0, 1920, 1080}, {true, false, {}}};
  // The image size is written as integers and the frame as floating point, so 1920 appears in both
  // forms in one record. An unset notice is written as null, not left out.
  EXPECT_EQ(write(to_json(session)),
            R"({"path":"/s/screenshot-x.png","width":3840,"height":2160,"frame":{"x":1920.0,"y":0.0,"width":1920.0,)"
            R"("height":1080.0},"settings":{"canExtract":true,"canDescribe":false,"notice":null}})");
  EXPECT_EQ(write(to_json(ScreenshotError::failed("No screenshot is open"))),
            R"({"kind":"failed","message":"No screenshot is open"})");
  // No message member at all, in contrast to the failed kind.
  EXPECT_EQ(write(to_json(ScreenshotError::portal_declined())), R"({"kind":"portal-declined"})");
  // The markup is given out of order at three depths, one of them inside an array, to show that
  // the sorting reaches all of them.
  screenshot::EditorChoice choice{screenshot::EditorAction::Describe, {1, 2, 3, 4},
                                  Value::parse(R"({"b":1,"a":{"d":2,"c":[{"z":1,"y":2}]}})")};
  EXPECT_EQ(write(screenshot::to_json(choice)),
            R"({"action":"describe","crop":{"sx":1,"sy":2,"width":3,"height":4},)"
            R"("markup":{"a":{"c":[{"y":2,"z":1}],"d":2},"b":1}})");
}

// Follows one capture from begin to end: staged as a private file, described to the editor, closed
// to a second begin, cropped once and removed. The steps share one fixture, and each relies on the
// state left by the one before.
TEST(ScreenshotCommands, ACaptureIsStagedAndCroppedOnce) {
  Fixture f;
  f.install();
  EXPECT_EQ(f.begin(), Value(nullptr));
  // The order matters: access is checked while main is still visible, main is hidden before the
  // grab so that it is not in the picture, and the overlay opens last, when there is an image to
  // show.
  EXPECT_EQ(f.desk->taken(), (std::vector<std::string>{"ensure_access main", "hide main", "grab", "open_overlay"}));
  const auto files = f.staged();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // The identifier has 21 characters from an alphabet that needs no escaping in a file name.
  EXPECT_TRUE(std::regex_match(name, std::regex("screenshot-[A-Za-z0-9_-]{21}\\.png"))) << name;
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // Only the owner may read or write the file, since it can show anything that was on the screen.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    std::ifstream in(files[0], std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    const auto image = decoded(png);
    EXPECT_EQ(image.width, kW);
    // PNG is lossless, so the staged file must give back the exact bytes that were grabbed.
    EXPECT_EQ(image.pixels, picture());
  }

  // The session answers any window; present and choice only the overlay.
  auto session = Fixture::json(f.call("screenshot_editor_session"));
  // The record joins three sources: the path from staging, the frame from the grab and the
  // settings from the begin.
  EXPECT_EQ(session["path"], files[0].string());
  EXPECT_EQ(session["frame"], Value({{"x", 10.0}, {"y", 20.0}, {"width", 30.0}, {"height", 40.0}}));
  EXPECT_EQ(session["settings"], Value({{"canExtract", true}, {"canDescribe", false}, {"notice", nullptr}}));
  for (const char* cmd : {"present_screenshot_capture", "screenshot_choice"}) {
    Value args = Value::object();
    if (std::string_view(cmd) == "screenshot_choice")
      args = {{"choice", {{"action", "save"}, {"crop", {{"sx", 0}, {"sy", 0}, {"width", 1}, {"height", 1}}}, {"markup", nullptr}}}};
    // A capture is open at this point; the answer says otherwise because main is not the overlay.
    EXPECT_EQ(Fixture::json(f.call(cmd, args, "main")), failed("No screenshot is open")) << cmd;
  }

  // A second begin while open hides and captures nothing.
  EXPECT_EQ(f.begin(), failed("A screenshot is already open"));
  // Not even access was asked for, so the refusal comes before the first step of a capture.
  EXPECT_TRUE(f.desk->taken().empty());

  // Whole image, then a second crop of the same capture.
  auto whole = f.crop(0, 0, kW, kH);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "application/octet-stream");
  EXPECT_EQ(decoded(whole.body).pixels, picture());
  // The first crop took the pixels out of the session, so the same request now finds nothing.
  EXPECT_EQ(Fixture::json(f.crop(0, 0, kW, kH)), failed("No screenshot is open"));
  EXPECT_TRUE(f.state().overlay) << "the crop leaves the capture open";

  EXPECT_EQ(f.end(false), Value(nullptr));
  // Only the end brings main back; the crop in between recorded no call.
  EXPECT_EQ(f.desk->taken(), (std::vector<std::string>{"show main"}));
  EXPECT_TRUE(f.staged().empty());
  EXPECT_FALSE(f.state().overlay);
}

// A crop is moved and cut to fit instead of being refused. The origin is held inside the image
// first, then the size is kept between 1 and what is left from that origin.
TEST(ScreenshotCommands, CropsClampToTheImage) {
  struct Case {
    const char* what;
    std::uint32_t sx, sy, w, h;
    std::uint32_t want_x, want_y, want_w, want_h;
  };
  // With a width of 6, sx 11 becomes 5 and a width of 0 becomes 1. The last case starts at (4, 2),
  // so 100 x 100 is cut to 6 - 4 = 2 by 4 - 2 = 2.
  for (const auto& c : {Case{"beyond the right edge, zero size", kW + 5, 0, 0, 0, kW - 1, 0, 1, 1},
                        Case{"beyond the right edge, full height", kW + 5, 0, 0, kH, kW - 1, 0, 1, kH},
                        Case{"inside", 1, 1, 3, 2, 1, 1, 3, 2},
                        Case{"running over", 4, 2, 100, 100, 4, 2, 2, 2}}) {
    SCOPED_TRACE(c.what);
    // A new fixture each time, because a crop uses up the pixels of its capture.
    Fixture f;
    f.install();
    ASSERT_EQ(f.begin(), Value(nullptr));
    auto r = f.crop(c.sx, c.sy, c.w, c.h);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto image = decoded(r.body);
    ASSERT_EQ(image.width, c.want_w);
    ASSERT_EQ(image.height, c.want_h);
    // Built row by row from the source picture: a row starts at (y * 6 + x) * 4 bytes, so for (4,
    // 2) the first piece is 8 bytes from offset 64.
    std::string want;
    for (std::uint32_t y = c.want_y; y < c.want_y + c.want_h; ++y)
      want += picture().substr((std::size_t(y) * kW + c.want_x) * 4, std::size_t(c.want_w) * 4);
    EXPECT_EQ(image.pixels, want);
  }
}

// Pixels can outlive the overlay. That state, Kept, allows a single crop after the editor has
// closed, and an end with no overlay open must not disturb it.
TEST(ScreenshotCommands, TheEndKeepsOrDropsThePixels) {
  Fixture f;
  f.install();
  // Nothing open: null, and held pixels stay.
  f.app.state<screenshot::CaptureSession>().lock()->pixels = screenshot::CapturePixels{picture(), kW, kH};
  EXPECT_EQ(f.end(false), Value(nullptr));
  EXPECT_TRUE(f.state().pixels);
  EXPECT_TRUE(f.desk->taken().empty()) << "no window shown";

  // A begin while Kept is accepted and replaces the pixels.
  f.desk->pixels = std::string(kW * kH * 4, '\x11');
  ASSERT_EQ(f.begin(), Value(nullptr));
  EXPECT_EQ(f.state().pixels->rgba, f.desk->pixels);
  f.desk->taken();
  // Keeping applies to the pixels alone: the staged file is still deleted, main is shown and the
  // overlay is cleared.
  EXPECT_EQ(f.end(true), Value(nullptr));
  EXPECT_TRUE(f.staged().empty());
  EXPECT_EQ(f.desk->taken(), (std::vector<std::string>{"show main"}));
  EXPECT_FALSE(f.state().overlay);
  EXPECT_EQ(f.crop(0, 0, 1, 1).status, 200) << "one crop after a kept end";
  EXPECT_EQ(Fixture::json(f.crop(0, 0, 1, 1)), failed("No screenshot is open"));

  ASSERT_EQ(f.begin(), Value(nullptr));
  EXPECT_EQ(f.end(false), Value(nullptr));
  // The same request that succeeded after the kept end fails after a dropping one.
  EXPECT_EQ(Fixture::json(f.crop(0, 0, 1, 1)), failed("No screenshot is open"));
  // Asking to keep cannot bring back pixels that an earlier end dropped.
  EXPECT_EQ(f.end(true), Value(nullptr)) << "a second end does nothing";
}

// The pixels leave the session even when the crop fails, so a bad capture is reported once and
// does not stay behind.
TEST(ScreenshotCommands, EmptyOrIncompletePixelsAreGoneAfterTheCrop) {
  Fixture f;
  f.install();
  struct Case {
    screenshot::CapturePixels pixels;
    std::string error;
  };
  // A side of 0 counts as empty, and 2 x 2 needs 16 bytes where only 10 are there. The last size
  // multiplies to nearly 2^96, beyond 64 bits, and must still be reported as incomplete rather
  // than wrap to a small number.
  for (const auto& c : {Case{{"", 0, 4}, "The screenshot is empty"},
                        Case{{std::string(10, 'x'), 2, 2}, "The screenshot pixels are incomplete"},
                        Case{{"", 0xFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFULL}, "The screenshot pixels are incomplete"}}) {
    f.app.state<screenshot::CaptureSession>().lock()->pixels = c.pixels;
    EXPECT_EQ(Fixture::json(f.crop(0, 0, 1, 1)), failed(c.error));
    EXPECT_FALSE(f.state().pixels);
  }
}

// The hide is the dividing line: a begin that fails before it has nothing to undo, and one that
// fails after it must show main again. In each case the session returns to idle, so a later begin
// is not refused.
TEST(ScreenshotCommands, FailuresBeforeTheHideLeaveMainAndLaterOnesShowIt) {
  // Outlives the three fixtures, so the messages of all the failures are collected in order and
  // compared at the end.
  base::log::Capture logs;
  {
    Fixture f;
    f.install();
    f.desk->access_error = ScreenshotError::portal_declined();
    EXPECT_EQ(f.begin(), Value({{"kind", "portal-declined"}}));
    // Main was never hidden, so there is no "show main" to expect.
    EXPECT_EQ(f.desk->taken(), (std::vector<std::string>{"ensure_access main"}));
    EXPECT_FALSE(f.state().capturing);
  }
  {
    Fixture f;
    f.install();
    f.desk->grab_error = ScreenshotError::failed("No display found");
    EXPECT_EQ(f.begin(), failed("No display found"));
    EXPECT_EQ(f.desk->taken(), (std::vector<std::string>{"ensure_access main", "hide main", "grab", "show main"}));
    EXPECT_FALSE(f.state().capturing);
  }
  {
    Fixture f;
    f.install();
    f.desk->overlay_error = "the window could not be built";
    EXPECT_EQ(f.begin(), failed("Could not open the screenshot editor: the window could not be built"));
    EXPECT_EQ(f.desk->taken(),
              (std::vector<std::string>{"ensure_access main", "hide main", "grab", "open_overlay", "show main"}));
    const auto s = f.state();
    EXPECT_FALSE(s.overlay);
    EXPECT_FALSE(s.pixels) << "Idle";
    // The file was already staged when the overlay failed, so the begin has to delete it as well
    // as clear the session.
    EXPECT_TRUE(f.staged().empty());
  }
  std::vector<std::string> messages;
  for (const auto& r : logs.records("tandrill::commands")) messages.push_back(r.message);
  // A declined request gets its own wording without the "Screenshot failed: " prefix.
  EXPECT_EQ(messages, (std::vector<std::string>{"The desktop declined the screenshot", "Screenshot failed: No display found",
                                                "Screenshot failed: Could not open the screenshot editor: the window "
                                                "could not be built"}));
}

// Whatever goes wrong while the file is written, the begin removes its own file, shows main and
// keeps no pixels, but it must not touch a file that was there before.
TEST(ScreenshotCommands, StagingFailuresLeaveNoFileOfTheCapture) {
  // A picture big enough that the encoder fills the buffer before it ends.
  const auto big = [] {
    // Noise hardly compresses, so the PNG stays near the raw 256 x 256 x 4 = 262,144 bytes. The
    // fixed seed gives the same picture on each run.
    std::string noisy;
    std::uint32_t seed = 7;
    for (std::uint32_t i = 0; i < 256 * 256; ++i) {
      seed = seed * 1664525u + 1013904223u;
      noisy += {char(seed >> 24), char(seed >> 16), char(seed >> 8), char(255)};
    }
    return noisy;
  };
  base::log::Capture logs;
  // Collision.
  {
    Fixture f;
    // A constant identifier forces the new file's name to be the one already present.
    f.bindings.stage.new_id = [] { return std::string(21, 'a'); };
    const fs::path existing = f.staging.path / ("screenshot-" + std::string(21, 'a') + ".png");
    std::ofstream(existing) << "kept";
    f.install();
    auto r = f.begin();
    EXPECT_EQ(r, failed("Could not stage the screenshot: File exists"));
    EXPECT_EQ(f.staged(), std::vector<fs::path>{existing});
    // The file must be created only if it does not exist; opening it for overwriting, or deleting
    // it in the cleanup, would lose this content.
    EXPECT_EQ(tandrill::testing::read_file(existing), "kept");
    EXPECT_EQ(f.desk->taken().back(), "show main");
    EXPECT_FALSE(f.state().capturing);
  }
  // A write that fails while the encoder runs, and one that fails only at
  // the final flush.
  for (const bool at_flush : {false, true}) {
    Fixture f;
    auto writes = std::make_shared<int>(0);
    f.bindings.stage.write = [writes, at_flush](int fd, std::string_view bytes) -> std::expected<void, std::string> {
      // The encoder's output arrives in full buffers, so a shorter piece is taken as the final
      // flush.
      const bool last = bytes.size() < screenshot::kStageBuffer;
      ++*writes;
      // Without at_flush the very first write fails. With it, full buffers really reach the file,
      // so a partly written file exists when the flush fails and has to be cleaned up.
      if (!at_flush || last) return std::unexpected("No space left on device");
      return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size())
                 ? std::expected<void, std::string>{}
                 : std::unexpected(std::string("short write"));
    };
    // The capture must be large enough to fill the buffer at least once.
    auto b = f.bindings;
    auto d = f.desk;
    // Replaces the grab of a copy of the bindings and still notes the call; the noise is made once
    // and stored in the binding.
    b.grab = [d, big = big()](const commands::CallingWindow&)
        -> std::expected<screenshot::ScreenCapture, ScreenshotError> {
      d->note("grab");
      return screenshot::ScreenCapture{big, 256, 256, {}};
    };
    commands::register_screenshot_commands(f.router, b);
    auto r = f.begin();
    // The error text tells the two stages apart: a failure inside the encoder is an encoding
    // error, one after it a staging error.
    EXPECT_EQ(r, failed(at_flush ? "Could not stage the screenshot: No space left on device"
                                 : "Could not encode the screenshot: No space left on device"))
        << (at_flush ? "flush" : "encode");
    EXPECT_TRUE(f.staged().empty());
    EXPECT_EQ(f.desk->taken().back(), "show main");
    EXPECT_FALSE(f.state().pixels);
  }
  std::size_t failures = 0;
  for (const auto& rec : logs.records("tandrill::commands"))
    failures += rec.message.starts_with("Screenshot failed: ");
  // One from the collision and two from the failed writes.
  EXPECT_EQ(failures, 3u) << "one line for each failed begin";
}

// Holds the first begin inside its grab and starts another. The capturing flag, set before the
// overlay exists, is what turns the second away.
TEST(ScreenshotCommands, ConcurrentBeginsOpenOneCapture) {
  Fixture f;
  std::promise<void> release;
  f.desk->hold = release.get_future().share();
  f.install();
  auto first = std::async(std::launch::async, [&] { return f.begin(); });
  // Waiting for the flag makes sure the first begin has claimed the session. Reading it takes the
  // session's lock, so a begin may not hold that lock while it grabs.
  ASSERT_TRUE(until([&] { return f.state().capturing; }));
  EXPECT_FALSE(f.state().overlay) << "a capture under way is no open capture";
  // Answered while the first is still held, so a refusal must come at once instead of queueing
  // behind the running capture.
  auto second = f.begin();
  release.set_value();
  EXPECT_EQ(second, failed("A screenshot is already open"));
  EXPECT_EQ(first.get(), Value(nullptr));
  EXPECT_EQ(f.staged().size(), 1u);
}

// The application state is needed before any desktop step, so its failure leaves no call, no
// claimed session and nothing in the command log.
TEST(ScreenshotCommands, APoisonedAppStateIsReportedWithoutALogLine) {
  Fixture f;
  f.install();
  try {
    // The exception leaves the block while the guard is held, and that unwinding is what poisons
    // the lock for later users.
    auto guard = f.app.state<state::AppState>().inner->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  base::log::Capture logs;
  const auto r = f.begin();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["kind"], "failed");
  // Only the beginning is compared; the rest of the text comes from the lock.
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("Failed to acquire app state lock: ")) << r.dump();
  EXPECT_TRUE(logs.records("tandrill::commands").empty());
  EXPECT_TRUE(f.desk->taken().empty());
  EXPECT_FALSE(f.state().capturing);
}

// Someone may delete the staged file while the editor is open. The end wants it gone anyway, so a
// missing file is neither an error nor worth a log line.
TEST(ScreenshotCommands, AStagedFileDeletedByHandEndsWithoutALogLine) {
  Fixture f;
  f.install();
  ASSERT_EQ(f.begin(), Value(nullptr));
  for (const auto& p : f.staged()) fs::remove(p);
  // Installed after the begin, so only what the end logs is collected.
  base::log::Capture logs;
  EXPECT_EQ(f.end(false), Value(nullptr));
  EXPECT_TRUE(logs.records("tandrill::screenshot").empty());
  EXPECT_TRUE(logs.records("tandrill::commands").empty());
}

}  // namespace

namespace {

// Calls the handler directly and sets the session by hand, so no commands are installed. The same
// event has two meanings, and the capturing flag decides between them.
TEST(ScreenshotCommands, TheOverlaysDestructionEndsTheCaptureUnlessABeginIsBuildingIt) {
  Fixture f;
  // A reference to the application's own session, so changes made here are what the handler sees.
  auto& session = f.app.state<screenshot::CaptureSession>();
  const fs::path staged = f.staging.path / "screenshot-x.png";
  std::ofstream(staged) << "png";
  // Puts an open capture in place with its file and pixels; the guard is released on return,
  // before the handler runs.
  const auto open = [&] {
    auto guard = session.lock();
    guard->overlay = screenshot::CaptureOverlay{staged, kW, kH, {}, {}};
    guard->pixels = screenshot::CapturePixels{picture(), kW, kH};
  };

  // The leftover window that a begin's build removes: the capture stays.
  open();
  // Stands for a begin that is still building its window. Ending the capture here would delete the
  // file that the new overlay is about to show.
  session.lock()->capturing = true;
  commands::overlay_destroyed(f.app);
  EXPECT_TRUE(session.is_open());
  EXPECT_TRUE(fs::exists(staged));

  // The capture's own overlay: ended, pixels dropped, file removed.
  session.lock()->capturing = false;
  commands::overlay_destroyed(f.app);
  // Polled, because the handler may finish the end after it has returned.
  EXPECT_TRUE(until([&] { return !session.is_open() && !fs::exists(staged); }));
  EXPECT_FALSE(f.state().pixels);
}

}  // namespace
