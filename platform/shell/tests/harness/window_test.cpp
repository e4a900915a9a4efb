// Windows as the window manager sees them, close requests, navigation.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"

using harness::js;
using harness::sh;
using harness::Value;
using tandrill::shell::RunEvent;
using tandrill::shell::WindowEvent;

namespace {
// Polls every 20 ms and has no time limit of its own. The window manager acts at its own pace, so
// a single check after a request would race with it.
void until(const std::function<bool()>& f) {
  while (!f()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
}  // namespace

TEST(Window, MainStartsHiddenAndIsHeldAtItsSizeAboveOthers) {
  harness::run([](harness::App& app) {
    auto main = app.get_window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->is_visible(), false);
    // A mapped window is reported as IsViewable. With stderr folded in, the check holds both for
    // an unmapped window and for xwininfo finding no window of that name.
    EXPECT_EQ(sh("xwininfo -name Harness 2>&1").find("IsViewable"), std::string::npos);
    // Content wider than the window must not widen it.
    Value r = js(app, "main", R"(
      document.body.append("w".repeat(300));
      // Give the view a moment to report its new content size (a hidden
      // view paints no frames to wait for).
      await new Promise((ok) => setTimeout(ok, 300));
      const shown = await call("plugin:window|show");
      return {shown: shown.status, visible: (await call("plugin:window|is_visible")).value};)");
    EXPECT_EQ(r["shown"], 200);
    EXPECT_EQ(r["visible"], true);
    // The window manager sets this state some time after the show, hence the polling.
    until([] { return sh("xprop -name Harness _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; });
    std::string info = sh("xwininfo -name Harness");
    // The newline is part of the match: without it "Width: 360" would also be found in "Width:
    // 3600".
    EXPECT_NE(info.find("Width: 360\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 520\n"), std::string::npos) << info;
    std::string hints = sh("xprop -name Harness WM_NORMAL_HINTS");
    // Equal minimum and maximum sizes are what keep the window manager from resizing the window.
    EXPECT_NE(hints.find("program specified minimum size: 360 by 520"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 360 by 520"), std::string::npos) << hints;
    // Physical pixels match the 360 by 520 seen by X only because the scale factor is 1, which the
    // next check pins down.
    EXPECT_EQ(main->inner_size(), (tandrill::shell::PhysicalSize{360, 520}));
    EXPECT_EQ(main->scale_factor(), 1.0);

    Value off = js(app, "main", R"(return (await call("plugin:window|set_always_on_top", {value: false})).status;)");
    EXPECT_EQ(off, 200);
    // The command's 200 does not mean the window manager has dropped the state yet.
    until([] { return sh("xprop -name Harness _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos; });
    auto monitor = app.primary_monitor();
    // Two levels to test: that the call succeeded, and that it found a primary monitor.
    ASSERT_TRUE(monitor && *monitor);
    EXPECT_EQ((*monitor)->size, (tandrill::shell::PhysicalSize{1280, 1024}));
  });
}

TEST(Window, PageIsHiddenUntilItsWindowIsShownAndAgainAfterHide) {
  harness::Options options;
  // Starts from the main window's settings, so the two windows differ only in label, title and
  // visibility. It is added behind the default window, and both exist during the run.
  auto shown = harness::main_settings();
  shown.label = "shown";
  shown.title = "Shown";
  shown.visible = true;
  options.windows.push_back(shown);
  harness::run(
      [](harness::App& app) {
        // A window never on screen: its page, and the next document loaded
        // in it, are hidden, and their animation frames do not run.
        const std::string watch = R"(
          window.changes = [];
          document.addEventListener("visibilitychange", () => window.changes.push(document.visibilityState));
          window.ticks = 0;
          const tick = () => { window.ticks++; requestAnimationFrame(tick); };
          requestAnimationFrame(tick);
          await new Promise((ok) => setTimeout(ok, 300));
          return {state: document.visibilityState, hidden: document.hidden, ticks: window.ticks};)";
        // The 300 ms wait would give a visible page at 60 Hz about 18 frames, so 0 ticks shows
        // that the callbacks are held back and not merely late.
        const Value hidden{{"state", "hidden"}, {"hidden", true}, {"ticks", 0}};
        EXPECT_EQ(js(app, "main", watch), hidden);
        // The reload is put off with a timer so that this call can still deliver its result; the
        // document it runs in is gone afterwards.
        js(app, "main", "window.oldPage = true; setTimeout(() => location.reload(), 0); return null;");
        // The old document also has booted set. Only the new one lacks oldPage, so the wait cannot
        // be satisfied by the page that is about to go.
        harness::wait_for(app, "main", "window.booted === true && !window.oldPage");
        // Running the script again also installs the listener and an empty change list in the new
        // document, which the final check relies on.
        EXPECT_EQ(js(app, "main", watch), hidden) << "after a reload";
        EXPECT_EQ(js(app, "shown", "return document.visibilityState;"), "visible");

        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->show());
        // The frame requested while the page was hidden is delivered once it is shown, so ticks
        // leaves 0 without a new request.
        harness::wait_for(app, "main", "document.visibilityState === 'visible' && window.ticks > 0");
        ASSERT_TRUE(main->hide());
        // Each change is waited for before the next is made; otherwise a quick hide and show could
        // pass without the page noticing.
        harness::wait_for(app, "main", "document.visibilityState === 'hidden'");
        ASSERT_TRUE(main->show());
        harness::wait_for(app, "main", "document.visibilityState === 'visible'");
        // The list began empty after the reload, so it holds just the three steps above: show,
        // hide, show.
        EXPECT_EQ(js(app, "main", "return window.changes;"), (Value{"visible", "hidden", "visible"}));
      },
      options);
}

// Three windows cover the outcomes. "main" has only a page listener, "kept" has a page listener
// and a program listener that prevents the close, and "screenshot" has neither and is destroyed.
// The counters are atomic because the loop's thread raises them while the body reads them.
TEST(Window, CloseRequestsAreHeldByPageListenersOrProgramListeners) {
  std::atomic<int> destroyed{0};
  std::atomic<int> close_requests{0};
  harness::Options options;
  // The default window starts hidden, and wmctrl can only close windows the window manager knows
  // about.
  options.windows[0].visible = true;
  auto shot = harness::main_settings();
  shot.label = "screenshot";
  shot.title = "Shot";
  shot.visible = true;
  options.windows.push_back(shot);
  auto kept = shot;
  kept.label = "kept";
  kept.title = "Kept";
  options.windows.push_back(kept);
  options.on_window_event = [&](tandrill::shell::Window& w, WindowEvent& ev) {
    if (ev.kind == WindowEvent::Kind::CloseRequested) {
      ++close_requests;
      // Counted before it is prevented, so the held close is still part of the expected three.
      if (w.label() == "kept") ev.prevent_close();
    }
    if (ev.kind == WindowEvent::Kind::Destroyed && w.label() == "screenshot") ++destroyed;
  };
  harness::run(
      [&](harness::App& app) {
        js(app, "main", R"(await listenTo("window:close-requested"); return null;)");
        js(app, "kept", R"(await listenTo("window:close-requested"); return null;)");
        // Does nothing in the page, but js() first waits for it to have booted, so the close does
        // not arrive during loading.
        js(app, "screenshot", "return null;");
        until([] { return sh("wmctrl -l").find("Shot") != std::string::npos; });
        // This asks for a polite close, as a user's click would, so the application gets a
        // CloseRequested event and can refuse. Titles are matched by substring, which is why the
        // three names share no text.
        sh("wmctrl -c Harness; wmctrl -c Kept; wmctrl -c Shot");
        harness::wait_for(app, "main", "window.received.length === 1");
        harness::wait_for(app, "kept", "window.received.length === 1");
        // The destruction comes last on purpose: together with the two page events it shows that
        // all three requests have been handled before the counts are read.
        until([&] { return destroyed == 1; });
        EXPECT_EQ(close_requests, 3);
        EXPECT_TRUE(app.get_window("main")) << "a page listener holds the close";
        EXPECT_TRUE(app.get_window("kept"));
        EXPECT_FALSE(app.get_window("screenshot"));
        EXPECT_EQ(js(app, "main", "return window.received[0].event;"), "window:close-requested");
      },
      options);
}

TEST(Window, FocusReachesProgramAndPage) {
  std::atomic<int> focused{0};
  harness::Options options;
  options.on_window_event = [&](tandrill::shell::Window& w, WindowEvent& ev) {
    // Focused events report both gain and loss; `focused` in the event tells them apart, so only a
    // gain counts here. The listener added in the body counts either.
    if (ev.kind == WindowEvent::Kind::Focused && ev.focused && w.label() == "main") ++focused;
  };
  harness::run(
      [&](harness::App& app) {
        js(app, "main", R"(await listenTo("window:focus"); await listenTo("window:blur"); return null;)");
        // The listener outlives this body: it shares its counter.
        auto own = std::make_shared<std::atomic<int>>(0);
        app.get_window("main")->on_event([own](tandrill::shell::Window&, WindowEvent& ev) {
          if (ev.kind == WindowEvent::Kind::Focused) ++*own;
        });
        ASSERT_TRUE(app.get_window("main")->set_focus());
        until([&] { return *own > 0; });
        // Searches the whole list, since a blur may have been recorded before the focus.
        harness::wait_for(app, "main", "window.received.some((e) => e.event === 'window:focus')");
        until([&] { return focused > 0; });
        // Whichever of the two events came first, it is expected to carry no payload.
        EXPECT_EQ(js(app, "main", "return window.received[0].payload;"), nullptr);
      },
      options);
}

TEST(Window, LastWindowGoneAsksForExitWithoutCode) {
  std::vector<std::optional<int>> requests;
  // Needs no lock, because it is read only after run() has returned.
  harness::Options options;
  options.windows[0].visible = true;
  options.on_run_event = [&](harness::App&, RunEvent& ev) {
    if (ev.kind == RunEvent::Kind::ExitRequested) requests.push_back(ev.code);
  };
  int code = harness::run(
      [&](harness::App& app) {
        js(app, "main", "return null;");
        until([] { return sh("wmctrl -l").find("Harness") != std::string::npos; });
        sh("wmctrl -c Harness");
        // The body must not return earlier: run() exits by itself when it does, and that request
        // could then come before the one caused by the last window.
        until([&] { return !app.get_window("main"); });
      },
      options);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(requests.empty());
  // Only the first request is checked, as the harness's own exit may add another. An empty code
  // means that no one asked for a particular exit code.
  EXPECT_EQ(requests[0], std::nullopt);
}

TEST(Window, ExplicitWindowGetsOnlyItsGrantsAndItsLabelIsReusable) {
  harness::run([](harness::App& app) {
    tandrill::shell::WindowSettings s;
    s.label = "screenshot";
    s.page = "other.html";
    s.title = "Shot";
    s.visible = false;
    s.decorations = false;
    s.skip_taskbar = true;
    s.background = tandrill::shell::Rgba{0, 0, 0, 0};
    // The settings are kept in `s` and used three times: this creation works, the next fails on
    // the taken label, and the last works after the destroy.
    auto w = app.create_window(s);
    ASSERT_TRUE(w) << w.error();
    EXPECT_FALSE(app.create_window(s)) << "one window per label";
    // All five commands get the same arguments, though the event and handler are there for listen.
    // A refused command gives its refusal text as the value, so one field serves both outcomes.
    Value r = js(app, "screenshot", R"(
      const out = {};
      for (const c of ["shot_only", "quick", "plugin:app|name", "plugin:window|show", "plugin:event|listen"])
        out[c] = (await call(c, {event: "x", handler: 1})).value;
      return out;)");
    EXPECT_EQ(r["shot_only"], "shot_only");
    EXPECT_EQ(r["quick"], "Command quick not allowed by ACL");
    EXPECT_EQ(r["plugin:app|name"], "Command plugin:app|name not allowed by ACL");
    EXPECT_EQ(r["plugin:window|show"], "Command plugin:window|show not allowed by ACL");
    // A number in place of the refusal text shows that listen was granted and ran.
    EXPECT_TRUE(r["plugin:event|listen"].is_number());
    // Unlike destroy_and_wait, this is not the waited form, yet the label has to be free for the
    // very next call.
    ASSERT_TRUE(w->destroy());
    auto again = app.create_window(s);
    EXPECT_TRUE(again) << "the label is free right after destroy";
  });
}

TEST(Window, NavigationStaysOnTheAppOriginAndNewWindowsAreRefused) {
  harness::Loopback server;
  harness::run([&](harness::App& app) {
    // A marker that lives only in this document: if a navigation replaced the page, it would be
    // lost.
    js(app, "main", "window.state = 42; return null;");
    // Tries both ways out in one call: leaving for another origin, and opening a second window,
    // even on the app's own origin.
    Value r = js(app, "main", "location.href = '" + server.origin() + "/page'; return window.open('tandrill://localhost/other.html');");
    EXPECT_TRUE(r.is_null()) << "window.open gives null";
    // A later call in the same page proves the page was left as it was.
    js(app, "main", "await new Promise((ok) => setTimeout(ok, 200)); return null;");
    EXPECT_EQ(js(app, "main", "return [window.state, location.href];"), (Value{42, "tandrill://localhost/index.html"}));
    EXPECT_EQ(server.requests(), 0);
    // The page's null result is backed up from the program's side: no second window was
    // registered.
    EXPECT_EQ(app.windows().size(), 1u);
    // The counterpart: a move within the app's origin must go through. oldPage marks the document
    // being left, so the wait below sees only its successor.
    js(app, "main", "window.oldPage = true; location.href = '/other.html'; return null;");
    harness::wait_for(app, "main", "location.pathname === '/other.html' && window.booted === true && !window.oldPage");
    // The marker is gone with the old document. undefined has no JSON form, so it is turned into
    // null.
    EXPECT_EQ(js(app, "main", "return window.state ?? null;"), nullptr);
  });
}

// Each run() builds a new application, so the value can only come back through storage that
// outlives the first one.
TEST(Window, LocalStorageSurvivesARestart) {
  harness::run([](harness::App& app) { js(app, "main", "localStorage.setItem('kept', 'yes'); return null;"); });
  harness::run([](harness::App& app) {
    EXPECT_EQ(js(app, "main", "return localStorage.getItem('kept');"), "yes");
  });
}

TEST(App, SyncCallsFailOnceTheLoopHasEnded) {
  std::optional<harness::App> kept;
  harness::run([&](harness::App& app) {
    // The copied handle outlives the body and the loop, which the checks after run() depend on.
    kept = app;
    int ran = 0;
    EXPECT_TRUE(app.run_on_main_sync([&] { ran = 1; }));
    EXPECT_EQ(ran, 1);
  });
  ASSERT_TRUE(kept);
  // Called from a second thread, as a worker would. With no loop left to run the function, the
  // call has to fail and not wait forever.
  std::thread t([&] { EXPECT_FALSE(kept->run_on_main_sync([] {})); });
  t.join();
  auto w = kept->get_window("main");
  EXPECT_FALSE(w);
}

TEST(AssetScheme, ServesOnlyRegularFilesInsideTheClipboardRoot) {
  namespace fs = std::filesystem;
  // XDG_DATA_HOME and HOME must be set for this test, since a path cannot be built from a null
  // pointer.
  fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "app.tandrill.harness";
  fs::path root = data / "clipboard";
  fs::create_directories(root / "staging" / "a dir");
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
  // The colour is packed as RGBA: red 0x11, green 0x22, blue 0x33, alpha 0xff. The canvas check at
  // the end expects the same four bytes.
  gdk_pixbuf_fill(pix, 0x112233ff);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pix, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(pix);
  // Every file gets the same valid PNG, even tandrill.db, so a refusal can only come from where a
  // file lies, not from what it holds.
  auto write = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(png, static_cast<std::streamsize>(png_size));
  };
  write(root / "staging" / "shot #1 ü?.png");
  write(root / "staging" / "a dir" / "x.png");
  // Shares the leading text "clipboard" with the root, so a check that compared plain string
  // prefixes would wrongly let it through.
  write(data / "clipboardX" / "b.png");
  write(data / "tandrill.db");
  write(fs::path(std::getenv("HOME")) / "outside.png");
  // The link lies inside the root but its target does not, so the decision has to be made on the
  // resolved path.
  fs::create_symlink(fs::path(std::getenv("HOME")) / "outside.png", root / "staging" / "link.png");
  // The buffer came from GLib and is needed until the last write above.
  g_free(png);

  harness::run([&](harness::App& app) {
    struct Case {
      std::string path;  // encoded with encodeURIComponent unless raw
      bool raw;
      // 404 is kept for a path inside the root with nothing there; outside, relative, malformed
      // and directory paths give 403.
      int status;
    } cases[] = {
        {(root / "staging" / "shot #1 ü?.png").string(), false, 200},
        {(root / "staging" / "a dir" / "x.png").string(), false, 200},
        {"relative/x.png", false, 403},
        {(root / "staging").string() + "/%00.png", true, 403},
        {(root / "staging").string() + "/%2E%2E/%2E%2E/tandrill.db", true, 403},
        {(root / "staging" / ".." / ".." / "tandrill.db").string(), false, 403},
        {(root / "staging" / "link.png").string(), false, 403},
        {(data / "clipboardX" / "b.png").string(), false, 403},
        {(data / "tandrill.db").string(), false, 403},
        {(root / "staging" / "a dir").string(), false, 403},
        {(root / "staging" / "missing.png").string(), false, 404},
    };
    for (const auto& c : cases) {
      // dump() makes a quoted JSON string, which is also a valid JS literal, so spaces, # and ü
      // survive. Raw paths skip encodeURIComponent because it would turn %2E into %252E, and the
      // server would never see the encoded dots. They bring their own leading slash.
      std::string url = c.raw ? "'asset://localhost' + " + Value(c.path).dump()
                              : "'asset://localhost/' + encodeURIComponent(" + Value(c.path).dump() + ")";
      // Byte 1 of a PNG file is 0x50, the letter P of its signature.
      Value r = js(app, "main", "const r = await fetch(" + url +
                                    "); const b = new Uint8Array(await r.arrayBuffer()); return {status: r.status, "
                                    "type: r.headers.get('Content-Type'), size: b.length, png: b[1] === 0x50};");
      EXPECT_EQ(r["status"], c.status) << c.path;
      if (c.status == 200) {
        EXPECT_EQ(r["type"], "image/png") << c.path;
        EXPECT_EQ(r["size"], png_size) << c.path;
        EXPECT_EQ(r["png"], true) << c.path;
      }
    }
    // A canvas stays readable after drawing a cross-origin image: the reply
    // carried the allow-origin header.
    Value pixel = js(app, "main", "const img = new Image(); img.crossOrigin = 'anonymous'; img.src = 'asset://localhost/' + encodeURIComponent(" +
                                      Value((root / "staging" / "a dir" / "x.png").string()).dump() +
                                      "); await img.decode(); const c = document.createElement('canvas'); c.width = 2; c.height = 2;"
                                      " const g = c.getContext('2d'); g.drawImage(img, 0, 0); return Array.from(g.getImageData(0, 0, 1, 1).data);");
    // The image is opaque, so the canvas gives the colours back unchanged by alpha.
    EXPECT_EQ(pixel, (Value{0x11, 0x22, 0x33, 0xff}));
  });
}
