#include "commands/screenshot_commands.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "commands/summon.hpp"
#include "portal_shortcuts/portal_shortcuts.hpp"
#include "state/app_state.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/base/log.hpp"
#include "tandrill/base/pool.hpp"
#include "tandrill/copy_detection/services/images.hpp"

namespace tandrill::commands {

namespace json = base::json;
using screenshot::CaptureSession;
using shell::Invocation;
using shell::Value;

namespace {

constexpr std::string_view kTarget = "tandrill::commands";
constexpr std::string_view kNoScreenshot = "No screenshot is open";

screenshot::ShellQueries queries_of(const CallingWindow& caller) {
  if (caller.window) return screenshot::ShellQueries::of(*caller.window);
  const shell::App app = caller.app;
  const std::string label = caller.label;
  return screenshot::ShellQueries{
      .cursor_position = [app] { return app.cursor_position(); },
      .available_monitors = [app] { return app.available_monitors(); },
      .primary_monitor = [app] { return app.primary_monitor(); },
      .current_monitor = [] { return std::expected<std::optional<shell::Monitor>, std::string>(std::nullopt); },
      .focus = [label] { return std::expected<void, std::string>(std::unexpected("no window labelled " + label)); },
  };
}

CallingWindow caller_of(const Invocation& inv) { return CallingWindow{inv.app(), inv.window_label(), inv.window()}; }

void reject(Invocation& inv, const ScreenshotError& error) { inv.reject(to_json(error)); }

// A command body with its invocation moved onto the blocking pool: portal
// waits and window round trips must not hold a task thread.
template <class Body>
void on_blocking_pool(Invocation inv, Body body) {
  auto moved = std::make_shared<Invocation>(std::move(inv));
  (void)base::pool::blocking_pool().submit([moved, body = std::move(body)]() mutable { body(*moved); });
}

bool capture_open(const shell::App& app) { return app.state<CaptureSession>().is_open(); }

void begin(Invocation& inv, const screenshot::EditorSettings& settings, const ScreenshotBindings& b) {
  auto app = inv.app();
  auto& session = app.state<CaptureSession>();
  {
    auto guard = session.lock();
    if (guard->overlay || guard->capturing) return reject(inv, ScreenshotError::failed("A screenshot is already open"));
    guard->capturing = true;
  }
  const auto give_up = [&](const ScreenshotError& error) {
    session.lock()->capturing = false;
    reject(inv, error);
  };

  std::filesystem::path staging;
  {
    auto guard = app.state<state::AppState>().inner->lock();
    if (!guard) return give_up(ScreenshotError::failed(state::lock_failed(guard.error().message())));
    staging = (*guard)->staging_dir;
  }
  const CallingWindow caller = caller_of(inv);
  if (auto access = b.ensure_access(caller); !access) return give_up(logged(access.error()));
  if (auto hidden = b.hide(caller); !hidden)
    return give_up(ScreenshotError::failed("Could not hide the window: " + hidden.error()));

  auto shot = b.grab(caller);
  if (!shot) {
    show_panel(app, b);
    return give_up(logged(shot.error()));
  }
  auto staged = screenshot::stage_png(staging, shot->width, shot->height, shot->pixels, b.stage);
  if (!staged) {
    shot->pixels = {};
    show_panel(app, b);
    return give_up(logged(ScreenshotError::failed(staged.error().message())));
  }
  {
    auto guard = session.lock();
    guard->overlay = screenshot::CaptureOverlay{*staged, shot->width, shot->height, shot->frame, settings};
    guard->pixels = screenshot::CapturePixels{std::move(shot->pixels), shot->width, shot->height};
  }
  auto opened = b.open_overlay(app, shot->frame);
  session.lock()->capturing = false;
  if (!opened) {
    finish_screenshot_capture(app, false, b);
    return reject(inv, logged(ScreenshotError::failed("Could not open the screenshot editor: " + opened.error())));
  }
  // An overlay destroyed while it was being built was not taken for this
  // capture's (see overlay_destroyed): its end is due now.
  if (!b.overlay_exists(app)) finish_screenshot_capture(app, false, b);
  inv.resolve(nullptr);
}

void editor_session(Invocation& inv) {
  std::optional<ScreenshotEditorSession> reply;
  {
    auto guard = inv.app().state<CaptureSession>().lock();
    if (const auto& o = guard->overlay)
      reply = ScreenshotEditorSession{o->path.string(), std::uint32_t(o->width), std::uint32_t(o->height), o->frame,
                                      o->settings};
  }
  if (!reply) return reject(inv, ScreenshotError::failed(std::string(kNoScreenshot)));
  inv.resolve(to_json(*reply));
}

void present(Invocation& inv, const ScreenshotBindings& b) {
  auto app = inv.app();
  if (inv.window_label() != screenshot::kOverlayLabel || !capture_open(app))
    return reject(inv, ScreenshotError::failed(std::string(kNoScreenshot)));
  b.allow_focus(app);
  auto window = inv.window();
  std::expected<void, std::string> shown = window ? window->show() : std::unexpected("no window labelled screenshot");
  if (shown) shown = window->set_focus();
  if (!shown) return reject(inv, ScreenshotError::failed("Could not show the screenshot editor: " + shown.error()));
  inv.resolve(nullptr);
}

void choice(Invocation& inv, const screenshot::EditorChoice& picked) {
  auto app = inv.app();
  if (inv.window_label() != screenshot::kOverlayLabel || !capture_open(app))
    return reject(inv, ScreenshotError::failed(std::string(kNoScreenshot)));
  if (auto sent = app.emit_to("main", "screenshot_choice", screenshot::to_json(picked)); !sent)
    return reject(inv, ScreenshotError::failed("Could not reach the panel: " + sent.error()));
  inv.resolve(nullptr);
}

// The crop in checked 64-bit arithmetic: a buffer whose length does not
// match its size is incomplete, whatever the size.
std::expected<std::string, ScreenshotError> crop(std::optional<screenshot::CapturePixels> pixels,
                                                 const screenshot::EditorCrop& r) {
  if (!pixels) return std::unexpected(ScreenshotError::failed(std::string(kNoScreenshot)));
  const std::uint64_t W = pixels->width, H = pixels->height;
  if (W == 0 || H == 0) return std::unexpected(ScreenshotError::failed("The screenshot is empty"));
  std::uint64_t area = 0, length = 0;
  if (__builtin_mul_overflow(W, H, &area) || __builtin_mul_overflow(area, std::uint64_t(4), &length) ||
      pixels->rgba.size() != length || W > std::numeric_limits<std::uint32_t>::max() ||
      H > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ScreenshotError::failed("The screenshot pixels are incomplete"));
  const std::uint64_t x0 = std::min<std::uint64_t>(r.sx, W - 1), y0 = std::min<std::uint64_t>(r.sy, H - 1);
  const std::uint64_t cw = r.width == 0 ? 1 : std::min<std::uint64_t>(r.width, W - x0);
  const std::uint64_t ch = r.height == 0 ? 1 : std::min<std::uint64_t>(r.height, H - y0);
  std::string out;
  out.reserve(cw * ch * 4);
  for (std::uint64_t y = y0; y < y0 + ch; ++y) out.append(pixels->rgba, (y * W + x0) * 4, cw * 4);
  pixels.reset();
  auto png = copy_detection::services::images::encode_png(std::uint32_t(cw), std::uint32_t(ch), out,
                                                          copy_detection::services::images::PngEncoding::Fast);
  if (!png) return std::unexpected(ScreenshotError::failed("Could not encode the crop: " + png.error()));
  return std::move(*png);
}

}  // namespace

ScreenshotBindings program_screenshot_bindings() {
  return ScreenshotBindings{
      .ensure_access = [](const CallingWindow& c) { return screenshot::linux::ensure_access(queries_of(c)); },
      .grab = [](const CallingWindow& c) { return screenshot::linux::grab(queries_of(c)); },
      .hide =
          [](const CallingWindow& c) -> std::expected<void, std::string> {
        if (!c.window) return std::unexpected("no window labelled " + c.label);
        return c.window->hide_and_wait();
      },
      .open_overlay =
          [](shell::App& app, const screenshot::CaptureFrame& frame) -> std::expected<void, std::string> {
        auto w = screenshot::open_overlay(app, frame);
        if (!w) return std::unexpected(w.error());
        return {};
      },
      .overlay_exists = [](shell::App& app) { return app.get_window(screenshot::kOverlayLabel).has_value(); },
      .show_main_window = [](shell::App& app) { return show_main_window(app); },
      .allow_focus = [](shell::App& app) { portal_shortcuts::allow_focus(app); },
      .stage = {},
  };
}

ScreenshotError logged(ScreenshotError error) {
  if (error.kind == ScreenshotError::Kind::PortalDeclined)
    base::log::info(kTarget, "The desktop declined the screenshot");
  else
    base::log::warn(kTarget, "Screenshot failed: " + error.message);
  return error;
}

void show_panel(shell::App& app, const ScreenshotBindings& b) {
  b.allow_focus(app);
  if (auto shown = b.show_main_window(app); !shown)
    base::log::error(kTarget, "Could not show the window after a screenshot: " + shown.error());
}

void show_panel(shell::App& app) { show_panel(app, program_screenshot_bindings()); }

void finish_screenshot_capture(shell::App& app, bool keep_pixels, const ScreenshotBindings& b) {
  std::optional<screenshot::CaptureOverlay> overlay;
  {
    auto guard = app.state<CaptureSession>().lock();
    overlay = std::exchange(guard->overlay, std::nullopt);
    if (!overlay) return;
    if (!keep_pixels) guard->pixels.reset();
  }
  if (auto window = app.get_window(screenshot::kOverlayLabel))
    if (auto r = window->destroy(); !r) base::log::warn(kTarget, "Could not close the screenshot editor: " + r.error());
  screenshot::remove_staged(overlay->path);
  show_panel(app, b);
}

void finish_screenshot_capture(shell::App& app, bool keep_pixels) {
  finish_screenshot_capture(app, keep_pixels, program_screenshot_bindings());
}

void overlay_destroyed(shell::App& app) {
  // A window destroyed while a begin builds the overlay is the leftover that
  // the build removes, not the capture's own.
  if (app.state<CaptureSession>().lock()->capturing) return;
  // Off the main thread: showing "main" may wait for an activation token.
  (void)base::pool::blocking_pool().submit([app]() mutable { finish_screenshot_capture(app, false); });
}

void register_screenshot_commands(CommandRouter& router, ScreenshotBindings bindings) {
  auto b = std::make_shared<const ScreenshotBindings>(std::move(bindings));
  router.register_handler("begin_screenshot_capture", [b](Invocation inv) {
    auto settings = json::required_arg(inv.json(), "settings", screenshot::read_editor_settings);
    if (!settings) return inv.reject(Value(settings.error()));
    on_blocking_pool(std::move(inv), [b, settings = std::move(*settings)](Invocation& inv) { begin(inv, settings, *b); });
  });
  router.register_handler("screenshot_editor_session", [](Invocation inv) { editor_session(inv); });
  router.register_handler("present_screenshot_capture", [b](Invocation inv) {
    on_blocking_pool(std::move(inv), [b](Invocation& inv) { present(inv, *b); });
  });
  router.register_handler("screenshot_choice", [](Invocation inv) {
    auto picked = json::required_arg(inv.json(), "choice", screenshot::read_editor_choice);
    if (!picked) return inv.reject(Value(picked.error()));
    choice(inv, *picked);
  });
  router.register_handler("crop_screenshot_capture", [](Invocation inv) {
    // The four numbers are the command's own arguments, read as one crop
    // record so that each key's fault is named as the bridge names it.
    screenshot::EditorCrop rect;
    for (const auto& [key, member] : {std::pair{"sx", &screenshot::EditorCrop::sx},
                                      std::pair{"sy", &screenshot::EditorCrop::sy},
                                      std::pair{"width", &screenshot::EditorCrop::width},
                                      std::pair{"height", &screenshot::EditorCrop::height}}) {
      auto v = json::required_arg(inv.json(), key, json::read_u32);
      if (!v) return inv.reject(Value(v.error()));
      rect.*member = *v;
    }
    auto app = inv.app();
    auto pixels = std::exchange(app.state<CaptureSession>().lock()->pixels, std::nullopt);
    auto png = crop(std::move(pixels), rect);
    if (!png) return reject(inv, png.error());
    inv.resolve_bytes(std::move(*png));
  });
  router.register_handler("end_screenshot_capture", [b](Invocation inv) {
    auto keep = json::required_arg(inv.json(), "keepPixels", json::read_bool);
    if (!keep) return inv.reject(Value(keep.error()));
    on_blocking_pool(std::move(inv), [b, keep = *keep](Invocation& inv) {
      auto app = inv.app();
      finish_screenshot_capture(app, keep, *b);
      inv.resolve(nullptr);
    });
  });
}

}  // namespace tandrill::commands
