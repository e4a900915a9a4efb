// The session report over injected environments and probes.
#include "tandrill/clipboard_native/linux_session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tandrill/base/json.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tandrill::clipboard_native;
using namespace tandrill::clipboard_native::linux_session;
using Vars = std::map<std::string, std::string, std::less<>>;

// Fragments of the expected report, to keep each row readable.
const std::string kNoTools =
    R"("tools":{"wl-copy":false,"wl-paste":false,"wtype":false,"xclip":false,"xdotool":false,"ydotool":false})";
// Reports are compared as written text, so these fragments fix the order of the keys as well as
// their values.
const std::string kAvailable = R"({"status":"available","missing":[]})";
// The reason for copy, paste and the global shortcut when there is no display; capture has its own
// in kCaptureNone.
const std::string kNoSession = "No graphical session was found: neither WAYLAND_DISPLAY nor DISPLAY is set.";
const std::string kPasteFallback =
    "Click an item to copy it, then press Ctrl+V (Ctrl+Shift+V in most terminals) in the app you want to paste into.";
const std::string kShortcutFallback =
    "Open Tandrill from its launcher or tray icon, or have your desktop run `tandrill-desktop --toggle` when you "
    "press a key.";
const std::string kCaptureNone =
    R"({"status":"unavailable","reason":"The clipboard watcher and reader need an X11 connection (DISPLAY), which is not set. On Wayland that connection is XWayland.","missing":[],"fallback":"Copy items by hand with `tandrill clipboard capture` or add text with `tandrill items create`."})";
// Written out rather than built with feature(), because a limited capture has no fallback and the
// key is then left out.
const std::string kCaptureLimited =
    R"({"status":"limited","reason":"On this desktop Tandrill notices a copy only if the desktop passes it on to X11.","missing":[]})";

// Joins the parts without escaping them, so a reason or fallback with a double quote or backslash
// in it would not match the written JSON. missing is fixed as empty.
std::string feature(const std::string& status, const std::string& reason, const std::string& fallback) {
  return R"({"status":")" + status + R"(","reason":")" + reason + R"(","missing":[],"fallback":")" + fallback +
         R"("})";
}
const std::string kPasteNone = feature("unavailable", kNoSession, kPasteFallback);
const std::string kShortcutNone = feature("unavailable", kNoSession, kShortcutFallback);
// On GNOME each feature hangs on its own portal: this is expected when RemoteDesktop gives no
// version, and kShortcutGnome when GlobalShortcuts gives none.
const std::string kPasteGnome =
    feature("unavailable", "This version of the desktop does not let apps paste for you.", kPasteFallback);
const std::string kShortcutGnome =
    feature("unavailable", "This version of the desktop does not let apps ask for a global shortcut.",
            kShortcutFallback);
const std::string kPasteKde = feature(
    "unverified",
    "This is off because it has not been verified on hardware. Turning it on needs a compositor integration that "
    "presses Ctrl+V in another app (the RemoteDesktop portal, org.freedesktop.portal.RemoteDesktop), verified on "
    "this desktop.",
    kPasteFallback);
// Expected on KDE even when the portal answers: the row whose GlobalShortcuts portal gives version
// 1 still reports the shortcut as unverified.
const std::string kShortcutKde = feature(
    "unverified",
    "This is off because it has not been verified on hardware. Turning it on needs a compositor integration for "
    "global shortcuts (the GlobalShortcuts portal, org.freedesktop.portal.GlobalShortcuts), verified on this "
    "desktop.",
    kShortcutFallback);
// Used on Wayland for compositors reported as other and as unknown alike.
const std::string kPasteOther = feature(
    "unavailable",
    "Wayland does not let an app press keys in another app, and Tandrill has no supported compositor integration "
    "for automatic paste.",
    kPasteFallback);
const std::string kShortcutOther = feature(
    "unavailable",
    "The shortcut library Tandrill uses supports X11 only, and Tandrill has no Wayland global shortcut integration.",
    kShortcutFallback);

// Builds the whole report of an X11 session, where only compositor and desktop vary. desktop is
// inserted as it stands, so it must already be a JSON array, such as one holding "Budgie". There
// is no portals key, since no portal is asked, and xwayland stays false although DISPLAY is set.
std::string x11(const std::string& compositor, const std::string& desktop) {
  return R"({"session":"x11","compositor":")" + compositor + R"(","desktop":)" + desktop + R"(,"xwayland":false,)" +
         kNoTools + R"(,"copy":)" + kAvailable + R"(,"capture":)" + kAvailable + R"(,"paste":)" + kAvailable +
         R"(,"globalShortcut":)" + kAvailable + "}";
}

// One environment with the answers its probes would give, then the report and the probe calls
// expected from it. The rows are filled by position, so the order of the fields matters.
struct Row {
  const char* name;
  Vars vars;
  std::map<std::string, std::uint32_t, std::less<>> portals;  // what the desktop's portal answers
  bool watcher;                                               // whether a data-control watcher can be made
  std::string json;
  std::vector<std::string> asked;  // the portal interfaces probed, in order
  bool watcher_asked;
};

// Global shortcuts come first. The calls are compared as a list, so asking in the other order
// would fail the Wayland rows.
const std::vector<std::string> kBoth{std::string(kGlobalShortcutsPortal), std::string(kRemoteDesktopPortal)};

// Takes the place of the real probes: it answers from the row and notes the calls, so a test can
// check what detect asked as well as what it reported. The functions from probes() point to this
// object, which in turn refers to the row, so both must outlive the call to detect.
class Recorder {
 public:
  explicit Recorder(const Row& row) : row_(row) {}
  Probes probes() {
    return Probes{
        [this](const EnvView&, std::string_view iface) -> std::optional<std::uint32_t> {
          // Noted before the lookup, so a portal that gives no answer still counts as asked.
          asked.emplace_back(iface);
          auto it = row_.portals.find(iface);
          // A portal without a version gets no entry in the report, and if neither has one the
          // portals key itself is absent.
          if (it == row_.portals.end()) return std::nullopt;
          return it->second;
        },
        [this](const EnvView&) {
          watcher_asked = true;
          return row_.watcher;
        },
    };
  }
  std::vector<std::string> asked;
  bool watcher_asked = false;

 private:
  const Row& row_;
};

TEST(LinuxSession, ReportOfEachSession) {
  // The Wayland rows fix how capture is judged. It is available if a watcher can be made, and on
  // GNOME also through XWayland, as in the third row. On the other desktops DISPLAY without a
  // watcher gives limited, and having neither gives unavailable. The watcher is tried only when
  // WAYLAND_DISPLAY holds text: a session known by its type alone does not ask for it, though the
  // row's watcher would work.
  const Row rows[] = {
      {"ubuntu GNOME on Wayland with a RemoteDesktop portal only",
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"}},
       {{std::string(kRemoteDesktopPortal), 1}},
       true,
       R"({"session":"wayland","compositor":"gnome","desktop":["ubuntu","GNOME"],"xwayland":true,)" + kNoTools +
           R"(,"portals":{"remoteDesktop":1},"copy":)" + kAvailable + R"(,"capture":)" + kAvailable +
           R"(,"paste":)" + kAvailable + R"(,"globalShortcut":)" + kShortcutGnome + "}",
       kBoth,
       true},
      {"GNOME on Wayland with both portals",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {{std::string(kRemoteDesktopPortal), 2}, {std::string(kGlobalShortcutsPortal), 1}},
       true,
       R"({"session":"wayland","compositor":"gnome","desktop":["GNOME"],"xwayland":false,)" + kNoTools +
           R"(,"portals":{"globalShortcuts":1,"remoteDesktop":2},"copy":)" + kAvailable + R"(,"capture":)" +
           kAvailable + R"(,"paste":)" + kAvailable + R"(,"globalShortcut":)" + kAvailable + "}",
       kBoth,
       true},
      {"Wayland named by the session type only, GNOME: XWayland captures, no portal answers",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "WayLand"}, {"DISPLAY", ":0"}},
       {},
       true,
       R"({"session":"wayland","compositor":"gnome","desktop":["GNOME"],"xwayland":true,)" + kNoTools +
           R"(,"copy":)" + kAvailable + R"(,"capture":)" + kAvailable + R"(,"paste":)" + kPasteGnome +
           R"(,"globalShortcut":)" + kShortcutGnome + "}",
       kBoth,
       false},
      {"KDE on Wayland without XWayland, no watcher",
       {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {{std::string(kGlobalShortcutsPortal), 1}},
       false,
       R"({"session":"wayland","compositor":"kde","desktop":["KDE"],"xwayland":false,)" + kNoTools +
           R"(,"portals":{"globalShortcuts":1},"copy":)" + kAvailable + R"(,"capture":)" + kCaptureNone +
           R"(,"paste":)" + kPasteKde + R"(,"globalShortcut":)" + kShortcutKde + "}",
       kBoth,
       true},
      {"plasmawayland by session type with XWayland and an empty WAYLAND_DISPLAY: limited",
       {{"DESKTOP_SESSION", "plasmawayland"},
        {"XDG_SESSION_TYPE", " WAYLAND\n"},
        {"WAYLAND_DISPLAY", ""},
        {"DISPLAY", ":1"}},
       {},
       true,
       R"({"session":"wayland","compositor":"kde","desktop":[],"xwayland":true,)" + kNoTools + R"(,"copy":)" +
           kAvailable + R"(,"capture":)" + kCaptureLimited + R"(,"paste":)" + kPasteKde +
           R"(,"globalShortcut":)" + kShortcutKde + "}",
       kBoth,
       false},
      {"another compositor on Wayland whose watcher works",
       {{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {},
       true,
       R"({"session":"wayland","compositor":"other","desktop":["sway"],"xwayland":false,)" + kNoTools +
           R"(,"copy":)" + kAvailable + R"(,"capture":)" + kAvailable + R"(,"paste":)" + kPasteOther +
           R"(,"globalShortcut":)" + kShortcutOther + "}",
       kBoth,
       true},
      {"unknown compositor on Wayland with XWayland",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
       {},
       false,
       R"({"session":"wayland","compositor":"unknown","desktop":[],"xwayland":true,)" + kNoTools +
           R"(,"copy":)" + kAvailable + R"(,"capture":)" + kCaptureLimited + R"(,"paste":)" + kPasteOther +
           R"(,"globalShortcut":)" + kShortcutOther + "}",
       kBoth,
       true},
      // X11 sessions ask no portal and make no watcher, whatever they would answer.
      {"X-Cinnamon on X11",
       {{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
       {{std::string(kRemoteDesktopPortal), 1}},
       true,
       x11("other", R"(["X-Cinnamon"])"),
       {},
       false},
      {"gnome-xorg", {{"DESKTOP_SESSION", "gnome-xorg"}, {"DISPLAY", ":0"}}, {}, true, x11("gnome", "[]"), {}, false},
      {"kde", {{"DESKTOP_SESSION", "kde"}, {"DISPLAY", ":0"}}, {}, true, x11("kde", "[]"), {}, false},
      {"xfce", {{"DESKTOP_SESSION", "xfce"}, {"DISPLAY", ":0"}}, {}, true, x11("other", "[]"), {}, false},
      {"neither desktop variable", {{"DISPLAY", ":0"}}, {}, true, x11("unknown", "[]"), {}, false},
      {"XDG_CURRENT_DESKTOP wins over DESKTOP_SESSION",
       {{"XDG_CURRENT_DESKTOP", "Budgie"}, {"DESKTOP_SESSION", "gnome"}, {"DISPLAY", ":0"}},
       {},
       true,
       x11("other", R"(["Budgie"])"),
       {},
       false},
      {"no display at all, though the session type says x11",
       {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       {{std::string(kRemoteDesktopPortal), 1}},
       true,
       R"({"session":"none","compositor":"gnome","desktop":["GNOME"],"xwayland":false,)" + kNoTools +
           R"(,"copy":{"status":"unavailable","reason":")" + kNoSession + R"(","missing":[]},"capture":)" +
           kCaptureNone + R"(,"paste":)" + kPasteNone + R"(,"globalShortcut":)" + kShortcutNone + "}",
       {},
       false},
      {"display variables of white space only count as unset",
       {{"DISPLAY", " \t"}},
       {},
       true,
       R"({"session":"none","compositor":"unknown","desktop":[],"xwayland":false,)" + kNoTools +
           R"(,"copy":{"status":"unavailable","reason":")" + kNoSession + R"(","missing":[]},"capture":)" +
           kCaptureNone + R"(,"paste":)" + kPasteNone + R"(,"globalShortcut":)" + kShortcutNone + "}",
       {},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder recorder(row);
    // No row sets PATH, which is why kNoTools holds in all of them whatever the machine running
    // the test has installed.
    const Support s = detect(EnvView::of(row.vars), recorder.probes());
    EXPECT_EQ(tandrill::base::json::write(s.to_json()), row.json);
    // A needless probe fails the row just as a missing one does: the rows for X11 and for no
    // display expect an empty list.
    EXPECT_EQ(recorder.asked, row.asked);
    EXPECT_EQ(recorder.watcher_asked, row.watcher_asked);
  }
}

TEST(LinuxSession, EnvironmentIsTrimmedAndSplit) {
  // A case names just the fields it expects to be set. The others keep their defaults, so
  // comparing the whole struct also shows that nothing else was picked up. Desktop names keep
  // their case, whereas the session type and DESKTOP_SESSION are lower-cased. The display
  // variables become flags, true if text is left after trimming.
  struct Case {
    const char* name;
    Vars vars;
    Environment env;
  } cases[] = {
      {"nothing set", {}, {}},
      {"desktops keep order and case", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, {.desktops = {"ubuntu", "GNOME"}}},
      {"pieces trimmed, empty ones dropped",
       {{"XDG_CURRENT_DESKTOP", " :ubuntu : \t:GNOME: "}},
       {.desktops = {"ubuntu", "GNOME"}}},
      {"only separators", {{"XDG_CURRENT_DESKTOP", "::"}}, {}},
      {"not UTF-8 counts as unset",
       {{"XDG_CURRENT_DESKTOP", "GNO\xffME"}, {"DESKTOP_SESSION", "\xc3"}, {"DISPLAY", "\xff"}},
       {}},
      {"Unicode white space is trimmed too", {{"DESKTOP_SESSION", "\u00a0Plasma\u3000"}}, {.desktop_session = "plasma"}},
      {"type and session lower-cased, whole",
       {{"XDG_SESSION_TYPE", " X11 "}, {"DESKTOP_SESSION", "GNOME-Xorg"}},
       {.session_type = "x11", .desktop_session = "gnome-xorg"}},
      {"Unicode lower-casing", {{"DESKTOP_SESSION", "ÉLAN"}}, {.desktop_session = "élan"}},
      {"display variables set",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       {.wayland_display = true, .display = true}},
      {"empty and blank display variables", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", "  "}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Environment::from(EnvView::of(c.vars)), c.env);
  }
}

TEST(LinuxSession, WaylandByDisplayOrSessionType) {
  // Either sign is enough. With wayland as the session type a set DISPLAY does not turn the
  // session into X11, because XWayland provides that variable too.
  struct Case {
    Environment env;
    bool wayland;
  } cases[] = {
      {{}, false},
      {{.wayland_display = true}, true},
      {{.session_type = "wayland", .display = true}, true},
      {{.session_type = "x11", .display = true}, false},
      {{.session_type = "tty"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.env.is_wayland(), c.wayland);
}

TEST(LinuxSession, ToolsAreExecutableRegularFilesOnPath) {
  tandrill::testing::TempDir dir;
  const auto a = dir.path / "a";
  const auto b = dir.path / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  // The mode is set by chmod after writing, because the mode given when a file is created is
  // narrowed by the umask.
  const auto exe = [](const std::filesystem::path& p, int mode) {
    tandrill::testing::write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
  };
  exe(a / "wl-copy", 0755);
  exe(a / "xdotool", 0644);          // no execute bit
  exe(b / "xdotool", 0700);          // found in the next directory
  // The owner has no execute bit here, so the check has to read the mode bits: asking whether an
  // ordinary user running the test may execute the file would say no.
  exe(b / "real-ydotool", 0001);     // any one execute bit will do
  // The target has another name than the tool, so the name is matched on the PATH entry, while
  // kind and mode come from what the link leads to.
  std::filesystem::create_symlink(b / "real-ydotool", a / "ydotool");
  std::filesystem::create_symlink(b / "missing", a / "wl-paste");  // dangling
  std::filesystem::create_directories(a / "wtype");                 // a folder, though executable
  ::chmod((a / "wtype").c_str(), 0755);

  // With both folders the search goes on past a/xdotool, which has no execute bit, to b/xdotool.
  // With a alone xdotool is false, but ydotool is still found, since its link leads into b without
  // the help of PATH.
  const std::string both = a.string() + ":" + b.string();
  struct Case {
    std::optional<std::string> path;
    std::map<std::string, bool> tools;
  } cases[] = {
      {both,
       {{"wl-copy", true},
        {"wl-paste", false},
        {"wtype", false},
        {"xclip", false},
        {"xdotool", true},
        {"ydotool", true}}},
      {a.string(),
       {{"wl-copy", true},
        {"wl-paste", false},
        {"wtype", false},
        {"xclip", false},
        {"xdotool", false},
        {"ydotool", true}}},
      {std::nullopt,
       {{"wl-copy", false},
        {"wl-paste", false},
        {"wtype", false},
        {"xclip", false},
        {"xdotool", false},
        {"ydotool", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    Vars vars{{"DISPLAY", ":0"}};
    // Without a path the variable is left out altogether; no tool is then found, so no default
    // search path takes its place.
    if (c.path) vars["PATH"] = *c.path;
    // DISPLAY alone makes this an X11 session, in which detect calls neither probe, so default
    // Probes are enough.
    const Support s = detect(EnvView::of(vars), Probes{});
    EXPECT_EQ(s.tools, c.tools);
    // An X11 session pastes and shortcuts whatever is installed.
    EXPECT_EQ(s.paste.status, Status::Available);
    EXPECT_EQ(s.global_shortcut.status, Status::Available);
  }
}

TEST(LinuxSession, ExplanationJoinsWithOneSpace) {
  const Support other = detect(EnvView::of({{"WAYLAND_DISPLAY", "wayland-1"}}), Probes{});
  EXPECT_EQ(other.global_shortcut.explanation(),
            "The shortcut library Tandrill uses supports X11 only, and Tandrill has no Wayland global shortcut "
            "integration. " +
                kShortcutFallback);
  // Reason, remedy and fallback are joined in that order and empty ones are left out, so no stray
  // space appears. Missing tools are not part of the text: the third case lists wtype and yields
  // only its fallback. The fourth case is read again by index after the loop, so new cases belong
  // behind it.
  struct Case {
    Feature feature;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{Status::Limited, "Why.", {}, {}, {}}, "Why."},
      {{Status::Unavailable, {}, {"wtype"}, {}, "By hand."}, "By hand."},
      {{Status::Unavailable, "Why.", {}, "Install it.", "By hand."}, "Why. Install it. By hand."},
      {{Status::Unavailable, {}, {}, "Install it.", {}}, "Install it."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.feature.explanation(), c.text);
  // A remedy, were one ever set, sits between reason and fallback in the JSON too.
  EXPECT_EQ(tandrill::base::json::write(cases[3].feature.to_json()),
            R"({"status":"unavailable","reason":"Why.","missing":[],"remedy":"Install it.","fallback":"By hand."})");
}

// The address variable wins when it holds text and is returned as given. If it is unset or empty,
// the entry named bus in XDG_RUNTIME_DIR is used, provided that it is a socket: a regular file of
// that name gives nothing, and neither does a folder that does not exist.
TEST(LinuxSession, SessionBusAddress) {
  tandrill::testing::TempDir dir;
  const auto with_socket = dir.path / "socket";
  const auto with_file = dir.path / "file";
  std::filesystem::create_directories(with_socket);
  std::filesystem::create_directories(with_file);
  tandrill::testing::write_file(with_file / "bus", "");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (with_socket / "bus").string();
  // sun_path is a short fixed array. A path strictly shorter than it keeps the copy in bounds and
  // leaves at least one zero byte from addr{} as the terminator.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::copy(path.begin(), path.end(), addr.sun_path);
  // bind creates the socket file. Nothing listens on it, so the lookup has to go by the kind of
  // file and not by connecting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  struct Case {
    Vars vars;
    std::optional<std::string> address;
  } cases[] = {
      {{}, std::nullopt},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/x"}, {"XDG_RUNTIME_DIR", with_socket.string()}},
       "unix:path=/run/x"},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", with_socket.string()}}, "unix:path=" + path},
      {{{"XDG_RUNTIME_DIR", with_file.string()}}, std::nullopt},
      {{{"XDG_RUNTIME_DIR", (dir.path / "nowhere").string()}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_bus_address(EnvView::of(c.vars)), c.address);
  ::close(fd);
}

TEST(LinuxSession, NoPortalBehindAnAddressThatNamesNoBus) {
  tandrill::testing::TempDir dir;
  // One address is well formed but has no socket behind it, the other is no bus address at all.
  // Both must come back as no version, the same answer a Recorder gives for an absent portal, so a
  // caller needs no separate error path.
  for (const std::string& address : {"unix:path=" + (dir.path / "none").string(), std::string("nonsense")})
    EXPECT_EQ(portal_version(address, kRemoteDesktopPortal), std::nullopt) << address;
}

}  // namespace
