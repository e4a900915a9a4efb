#include "screenshot/capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "tandrill/base/log.hpp"
#include "tandrill/base/text.hpp"
#include "tandrill/base/url.hpp"
#include "tandrill/clipboard_native/staged_image.hpp"

namespace tandrill::screenshot {

namespace fs = std::filesystem;

ShellQueries ShellQueries::of(const shell::Window& window) {
  const shell::App app = window.app();
  return ShellQueries{
      .cursor_position = [app] { return app.cursor_position(); },
      .available_monitors = [app] { return app.available_monitors(); },
      .primary_monitor = [app] { return app.primary_monitor(); },
      .current_monitor = [window] { return window.current_monitor(); },
      .focus = [window] { return window.set_focus(); },
  };
}

std::expected<shell::Monitor, std::string> cursor_monitor(const ShellQueries& shell) {
  if (auto pointer = shell.cursor_position()) {
    auto monitors = shell.available_monitors();
    if (!monitors) return std::unexpected(monitors.error());
    const double px = pointer->x, py = pointer->y;
    for (const auto& m : *monitors) {
      const double x = m.position.x, y = m.position.y;
      if (x <= px && px < x + double(m.size.width) && y <= py && py < y + double(m.size.height)) return m;
    }
  }
  auto primary = shell.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  if (!*primary) return std::unexpected(std::string("No display found"));
  return **primary;
}

PixelRect portal_region(std::uint32_t width, std::uint32_t height, std::span<const PixelRect> monitors,
                        const PixelRect& current) {
  const PixelRect whole{0, 0, width, height};
  if (monitors.empty() || (current.width == width && current.height == height)) return whole;
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t(m.x) + m.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(m.y) + m.height);
  }
  if (right - left != std::int64_t(width) || bottom - top != std::int64_t(height)) return whole;
  const auto clamp_to = [](std::int64_t v, std::uint32_t size) -> std::uint32_t {
    if (size == 0) return 0;
    return std::uint32_t(std::clamp<std::int64_t>(v, 0, std::int64_t(size) - 1));
  };
  const std::uint32_t x = clamp_to(std::int64_t(current.x) - left, width);
  const std::uint32_t y = clamp_to(std::int64_t(current.y) - top, height);
  return PixelRect{std::int32_t(x), std::int32_t(y), std::min(width - x, current.width),
                   std::min(height - y, current.height)};
}

FittedImage fit_rgba(std::uint32_t width, std::uint32_t height, std::string pixels) {
  const std::uint64_t area = std::uint64_t(width) * height;
  if (area <= kMaxPixels) return {width, height, std::move(pixels)};
  const double f = std::sqrt(double(kMaxPixels) / double(area));
  const auto saturate = [](double v) -> std::uint32_t {
    if (!(v > 0)) return 0;
    if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
  };
  const std::uint32_t w = saturate(std::floor(double(width) * f));
  const std::uint32_t h = saturate(std::floor(double(height) * f));
  if (w == width && h == height) return {width, height, std::move(pixels)};
  clipboard_native::staged_image::RgbaImage source{width, height, std::move(pixels)};
  auto scaled = clipboard_native::staged_image::resize_triangle(source, w, h);
  return {scaled.width, scaled.height, std::move(scaled.pixels)};
}

CaptureFrame frame_of(const shell::Monitor& monitor) {
  const double scale = monitor.scale_factor;
  return CaptureFrame{double(monitor.position.x) / scale, double(monitor.position.y) / scale,
                      double(monitor.size.width) / scale, double(monitor.size.height) / scale};
}

void remove_staged(const fs::path& path) {
  std::error_code ec;
  if (fs::remove(path, ec) || !ec) return;
  if (ec == std::errc::no_such_file_or_directory) return;
  base::log::warn("tandrill::screenshot", "Could not remove the staged screenshot " +
                                              base::text::quoted(path.string()) + ": " + ec.message());
}

}  // namespace tandrill::screenshot

namespace tandrill::screenshot::linux {

namespace fs = std::filesystem;
namespace images = clipboard_native::staged_image;

namespace {

constexpr std::string_view kTarget = "tandrill::screenshot::linux";

ScreenshotError failed(std::string message) { return ScreenshotError::failed(std::move(message)); }

void pause(const CaptureOptions& options) {
  if (options.sleep)
    options.sleep(options.pause);
  else
    std::this_thread::sleep_for(options.pause);
}

std::chrono::system_clock::time_point now(const CaptureOptions& options) {
  return options.now ? options.now() : std::chrono::system_clock::now();
}

// ---------------------------------------------------------------------------
// The portal's file.

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

bool is_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::optional<fs::path> canonical_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto c = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return c;
}

// XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures.
std::optional<fs::path> pictures_folder(const clipboard_native::EnvView& env) {
  const auto home = env.non_empty("HOME");
  fs::path config;
  if (auto c = env.non_empty("XDG_CONFIG_HOME"); c && fs::path(*c).is_absolute())
    config = *c;
  else if (home)
    config = fs::path(*home) / ".config";
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
      if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.starts_with("$HOME")) {
        if (!home) continue;
        value = *home + value.substr(5);
      }
      if (fs::path(value).is_absolute()) return fs::path(value);
    }
  }
  if (home) return fs::path(*home) / "Pictures";
  return std::nullopt;
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(std::generic_category().message(e));
    }
    if (n == 0) break;
    out.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return out;
}

// The pixels of the portal's image, 8-bit RGBA, alpha 255 where it has none.
std::expected<images::RgbaImage, std::string> decode_image(std::string_view bytes) {
  const auto format = images::guess_format(bytes);
  if (!format) return std::unexpected(std::string("Unknown image format"));
  const auto dims = images::probe_dimensions(*format, bytes);
  if (!dims) return std::unexpected(dims.error());
  const std::uint64_t need = std::uint64_t(dims->width) * dims->height * 4;
  // The decoder may use what the pixels need and a margin for its own work.
  auto image = images::decode(*format, bytes, *dims, std::size_t(need + (std::uint64_t(64) << 20)));
  if (!image) return std::unexpected(image.error());
  return image;
}

// ---------------------------------------------------------------------------
// X11.

struct XcbClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::string xcb_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the X11 connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an X11 extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "not enough memory for the X11 connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "the X11 request is too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the X11 display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X11 display has no such screen";
    default: return "X11 connection error " + std::to_string(code);
  }
}

X11Setup describe_setup(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  X11Setup out;
  out.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    out.pixmap_formats.push_back({f.data->depth, f.data->bits_per_pixel});
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      out.visuals.push_back({v.data->visual_id, v.data->red_mask, v.data->green_mask, v.data->blue_mask});
  return out;
}

}  // namespace

PixelRect monitor_rect(const shell::Monitor& monitor) {
  return PixelRect{monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

std::expected<void, std::string> check_x11_range(const PixelRect& rect) {
  if (rect.width > 65535 || rect.height > 65535 || rect.x < -32768 || rect.x > 32767 || rect.y < -32768 ||
      rect.y > 32767)
    return std::unexpected(std::string(kOutOfRange));
  return {};
}

bool is_bgrx(const X11Setup& setup, const X11Reply& reply, std::uint32_t width, std::uint32_t height) {
  if (!setup.lsb_first) return false;
  if (reply.length != std::uint64_t(width) * height * 4) return false;
  const bool format = std::any_of(setup.pixmap_formats.begin(), setup.pixmap_formats.end(), [&](const auto& f) {
    return f.depth == reply.depth && f.bits_per_pixel == 32;
  });
  if (!format) return false;
  return std::any_of(setup.visuals.begin(), setup.visuals.end(), [&](const X11Visual& v) {
    return v.id == reply.visual && v.red_mask == 0xFF0000 && v.green_mask == 0xFF00 && v.blue_mask == 0xFF;
  });
}

std::vector<fs::path> portal_folders(const clipboard_native::EnvView& env) {
  std::vector<fs::path> out;
  const auto add = [&](const std::optional<fs::path>& folder) {
    if (!folder) return;
    if (auto c = canonical_folder(*folder)) out.push_back(*c);
  };
  const auto tmp = env.non_empty("TMPDIR");
  add(tmp && fs::path(*tmp).is_absolute() ? fs::path(*tmp) : fs::path("/tmp"));
  if (auto runtime = env.non_empty("XDG_RUNTIME_DIR")) add(fs::path(*runtime));
  add(pictures_folder(env));
  return out;
}

std::expected<std::string, ScreenshotError> portal_shot(const portal::ConnectionPtr& connection,
                                                        const CaptureOptions& options) {
  const auto threshold = now(options) - kPortalFileTolerance;
  auto results = portal::request(
      connection, "org.freedesktop.portal.Screenshot", "Screenshot",
      [](const std::string& token) {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        return g_variant_new("(sa{sv})", "", &opts);
      },
      options.request);
  if (!results) {
    if (results.error() == "The request was declined") return std::unexpected(ScreenshotError::portal_declined());
    return std::unexpected(failed(results.error()));
  }
  const auto uri = portal::text(*results, "uri");
  if (!uri) return std::unexpected(failed("The portal returned no screenshot"));
  const auto url = base::url::parse(*uri);
  if (!url) return std::unexpected(failed(std::string(base::url::describe(url.error()))));

  // Only a local file, by a plain path, inside the folders a portal writes
  // to: the file is read and then deleted, so the answer must not be able to
  // name any other file of the user's.
  const std::string not_local = "The portal did not return a local screenshot";
  if (url->scheme != "file" || url->opaque_path || (url->host && !url->host->empty() && *url->host != "localhost"))
    return std::unexpected(failed(not_local));
  std::string path_text;
  for (const auto& segment : url->path) {
    auto decoded = percent_decode(segment);
    if (!decoded) return std::unexpected(failed(not_local));
    path_text += "/" + *decoded;
  }
  if (path_text.empty()) path_text = "/";

  std::error_code ec;
  const fs::path path = fs::canonical(fs::path(path_text), ec);
  if (ec) {
    base::log::warn(kTarget, "Leaving a portal screenshot older than the request: " + base::text::quoted(path_text));
    return std::unexpected(failed(ec.message()));
  }
  const auto folders = options.allowed_folders.empty() ? portal_folders(options.env) : options.allowed_folders;
  const bool inside =
      std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return is_under(path, f); });
  if (!inside || !fs::is_regular_file(path, ec))
    return std::unexpected(failed("The portal returned a screenshot outside the expected folders"));

  auto bytes = read_whole(path);
  struct stat st {};
  bool fresh = false;
  if (::stat(path.c_str(), &st) == 0) {
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    fresh = mtime >= threshold;
  }
  if (fresh)
    remove_staged(path);
  else
    base::log::warn(kTarget, "Leaving a portal screenshot older than the request: " + base::text::quoted(path.string()));
  if (!bytes) return std::unexpected(failed(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, ScreenshotError> ensure_access(const ShellQueries& shell, const CaptureOptions& options) {
  if (!clipboard_native::is_wayland(options.env)) return {};
  auto connection = portal::connect(options.connect);
  if (!connection) return std::unexpected(failed(connection.error()));
  auto state = portal::permission(*connection, "screenshot", "screenshot");
  if (!state) {
    base::log::warn(kTarget, "Could not read the screenshot permission: " + state.error());
    return {};
  }
  if (*state == portal::Permission::Granted) return {};
  if (*state == portal::Permission::Denied) return std::unexpected(ScreenshotError::portal_declined());
  if (auto focused = shell.focus ? shell.focus() : std::expected<void, std::string>{}; !focused)
    base::log::warn(kTarget, "Could not focus the panel for the screenshot permission: " + focused.error());
  auto shot = portal_shot(*connection, options);
  if (shot) return {};
  auto again = portal::permission(*connection, "screenshot", "screenshot");
  if (again && *again == portal::Permission::Denied) return std::unexpected(ScreenshotError::portal_declined());
  return std::unexpected(shot.error());
}

std::expected<ScreenCapture, ScreenshotError> grab(const ShellQueries& shell, const CaptureOptions& options) {
  pause(options);
  if (clipboard_native::is_wayland(options.env)) return portal_grab(shell, options);
  return x11_grab(shell, options);
}

std::expected<ScreenCapture, ScreenshotError> portal_grab(const ShellQueries& shell, const CaptureOptions& options) {
  auto current = shell.current_monitor();
  if (!current) return std::unexpected(failed(current.error()));
  std::optional<shell::Monitor> monitor = *current;
  if (!monitor) {
    auto primary = shell.primary_monitor();
    if (!primary) return std::unexpected(failed(primary.error()));
    if (!*primary) return std::unexpected(failed("No display found"));
    monitor = **primary;
  }
  auto connection = portal::connect(options.connect);
  if (!connection) return std::unexpected(failed(connection.error()));
  auto bytes = portal_shot(*connection, options);
  if (!bytes) return std::unexpected(bytes.error());
  auto image = decode_image(*bytes);
  if (!image) return std::unexpected(failed(image.error()));
  bytes->clear();

  auto monitors = shell.available_monitors();
  if (!monitors) return std::unexpected(failed(monitors.error()));
  std::vector<PixelRect> rects;
  for (const auto& m : *monitors) rects.push_back(monitor_rect(m));
  const PixelRect region = portal_region(image->width, image->height, rects, monitor_rect(*monitor));

  std::uint32_t width = image->width, height = image->height;
  std::string pixels;
  if (region.width == image->width && region.height == image->height) {
    pixels = std::move(image->pixels);
  } else {
    const std::uint32_t left = std::min<std::uint32_t>(image->width, std::uint32_t(region.x));
    const std::uint32_t top = std::min<std::uint32_t>(image->height, std::uint32_t(region.y));
    width = std::min(image->width - left, region.width);
    height = std::min(image->height - top, region.height);
    pixels.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(image->pixels.data() + ((std::size_t(top) + y) * image->width + left) * 4, std::size_t(width) * 4,
                  pixels.data() + std::size_t(y) * width * 4);
  }
  auto fitted = fit_rgba(width, height, std::move(pixels));
  return ScreenCapture{std::move(fitted.pixels), fitted.width, fitted.height, frame_of(*monitor)};
}

std::expected<ScreenCapture, ScreenshotError> x11_grab(const ShellQueries& shell, const CaptureOptions& options) {
  auto monitor = cursor_monitor(shell);
  if (!monitor) return std::unexpected(failed(monitor.error()));
  const PixelRect rect = monitor_rect(*monitor);
  if (auto in_range = check_x11_range(rect); !in_range) return std::unexpected(failed(in_range.error()));

  if (options.on_x11_connect) options.on_x11_connect();
  const auto display = options.env.get("DISPLAY");
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, XcbClose> conn(xcb_connect(display ? display->c_str() : nullptr, &screen_number));
  if (int e = xcb_connection_has_error(conn.get())) return std::unexpected(failed(xcb_error_text(e)));
  const xcb_setup_t* setup = xcb_get_setup(conn.get());
  xcb_screen_t* screen = nullptr;
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; it.rem; xcb_screen_next(&it), ++i)
    if (i == screen_number) screen = it.data;
  if (!screen) return std::unexpected(failed(xcb_error_text(XCB_CONN_CLOSED_INVALID_SCREEN)));

  auto cookie = xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(rect.x),
                              std::int16_t(rect.y), std::uint16_t(rect.width), std::uint16_t(rect.height),
                              0xFFFFFFFFu);
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(conn.get(), cookie, &error),
                                                                     &std::free);
  if (error) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected(failed("X11 GetImage failed with error " + std::to_string(code)));
  }
  if (!reply) {
    const int e = xcb_connection_has_error(conn.get());
    return std::unexpected(failed(xcb_error_text(e ? e : XCB_CONN_ERROR)));
  }
  const X11Reply described{reply->depth, reply->visual, std::uint64_t(xcb_get_image_data_length(reply.get()))};
  if (!is_bgrx(describe_setup(setup, screen), described, rect.width, rect.height))
    return std::unexpected(failed(std::string(kUnsupportedFormat)));

  std::string pixels(reinterpret_cast<const char*>(xcb_get_image_data(reply.get())), described.length);
  reply.reset();
  conn.reset();
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = static_cast<char>(0xFF);
  }
  auto fitted = fit_rgba(rect.width, rect.height, std::move(pixels));
  return ScreenCapture{std::move(fitted.pixels), fitted.width, fitted.height, frame_of(*monitor)};
}

}  // namespace tandrill::screenshot::linux
