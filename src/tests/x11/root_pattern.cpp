// root_pattern MODE: paints a known picture as the X server's root window
// background and prints "ready" once the server has it. The background stays
// after this program exits, and the server repaints it wherever a window
// goes away, so a capture of the root shows the picture under any window
// that was unmapped.
//
//   xy                  pixel (x, y) = (x & 255, y & 255, (x >> 8) ^ (y >> 8))
//   halves RRGGBB RRGGBB  the left half of the screen one colour, the right
//                       half the other
//   photo               gradients with noise (fixed seed), so that a PNG
//                       encoder has real work
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb parse(const char* hex) {
  const unsigned long v = std::strtoul(hex, nullptr, 16);
  return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

int usage() {
  std::fprintf(stderr, "usage: root_pattern xy | halves RRGGBB RRGGBB | photo\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "halves" && argc < 4) return usage();
  if (mode != "xy" && mode != "halves" && mode != "photo") return usage();

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "root_pattern: cannot connect to the X server\n");
    return 1;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  const std::uint32_t w = screen->width_in_pixels, h = screen->height_in_pixels;
  if (screen->root_depth != 24) {
    std::fprintf(stderr, "root_pattern: the root has depth %d, not 24\n", screen->root_depth);
    return 1;
  }

  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
  const Rgb left = mode == "halves" ? parse(argv[2]) : Rgb{}, right = mode == "halves" ? parse(argv[3]) : Rgb{};
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      Rgb p{};
      if (mode == "xy") {
        p = {std::uint8_t(x & 255), std::uint8_t(y & 255), std::uint8_t((x >> 8) ^ (y >> 8))};
      } else if (mode == "halves") {
        p = x < w / 2 ? left : right;
      } else {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        const auto mix = [&](int v) { return std::uint8_t(v + noise < 0 ? 0 : v + noise > 255 ? 255 : v + noise); };
        p = {mix(int(x * 255 / w)), mix(int(y * 255 / h)), mix(int(((x + y) * 255 / (w + h)) ^ 0x55))};
      }
      std::uint8_t* d = &pixels[(std::size_t(y) * w + x) * 4];
      d[0] = p.b, d[1] = p.g, d[2] = p.r, d[3] = 0;  // BGRX, least significant byte first
    }
  }

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 24, pixmap, screen->root, std::uint16_t(w), std::uint16_t(h));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // Strips of rows that fit the server's request length.
  const std::uint64_t max_bytes = std::uint64_t(xcb_get_maximum_request_length(c)) * 4 - 64;
  const std::uint32_t rows = std::max<std::uint32_t>(1, std::uint32_t(max_bytes / (std::uint64_t(w) * 4)));
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint32_t y = 0; y < h; y += rows) {
    const std::uint32_t n = std::min(rows, h - y);
    cookies.push_back(xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), std::uint16_t(n), 0, std::int16_t(y), 0,
                  24, std::uint32_t(std::size_t(w) * n * 4), &pixels[std::size_t(y) * w * 4]));
  }
  const std::uint32_t background[] = {pixmap};
  cookies.push_back(xcb_change_window_attributes_checked(c, screen->root, XCB_CW_BACK_PIXMAP, background));
  cookies.push_back(xcb_clear_area_checked(c, 0, screen->root, 0, 0, 0, 0));
  // The pixmap outlives this client.
  xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
  // Each check waits for the server's answer to that request.
  for (const auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      std::fprintf(stderr, "root_pattern: the server refused the picture (error %d)\n", error->error_code);
      return 1;
    }
  }
  xcb_disconnect(c);
  std::printf("ready\n");
  return 0;
}
