#pragma once

// The one screenshot capture the program may have open: its staged image,
// the monitor it covers, the editor options, and the captured pixels. The
// screenshot commands fill and empty it; the summon only asks whether a
// capture is open.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tandrill/base/guarded.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::screenshot {

// What begin_screenshot_capture was asked to offer in the editor.
struct EditorSettings {
  bool can_extract = false;
  bool can_describe = false;
  std::optional<std::string> notice;
  friend bool operator==(const EditorSettings&, const EditorSettings&) = default;
};

// The captured monitor's rectangle in the shell's logical units (physical
// pixels divided by that monitor's scale, so possibly fractional).
struct CaptureFrame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CaptureFrame&, const CaptureFrame&) = default;
};

struct CaptureOverlay {
  std::filesystem::path path;  // the staged PNG file
  std::uint64_t width = 0, height = 0;
  CaptureFrame frame;
  EditorSettings settings;
};

// RGBA, 4 bytes a pixel, rows top to bottom without padding.
struct CapturePixels {
  std::string rgba;
  std::uint64_t width = 0, height = 0;
};

struct CaptureState {
  // Present exactly while a capture is open.
  std::optional<CaptureOverlay> overlay;
  // May outlive the overlay: a capture that ended keeping its pixels still
  // allows one crop.
  std::optional<CapturePixels> pixels;
  // A begin is between its check and the building of the overlay window
  // (or its failure). A second begin meanwhile is refused, so it cannot
  // replace the first capture and leave its staged file behind; and the
  // destruction of a leftover overlay, which the build itself causes, does
  // not end the capture being opened. Not an open capture: the summon still
  // shows the main window.
  bool capturing = false;

  bool is_open() const { return overlay.has_value(); }
};

// Managed state: registered once, empty, at start-up. Holders lock it only to
// read, take or store fields, never across a window call, a file operation or
// an emit.
class CaptureSession {
 public:
  using Guard = base::Guarded<CaptureState>::Guard;

  // A lock left poisoned by a holder that threw is taken over with the state
  // as that holder left it; nothing here fails because of it.
  Guard lock() const;
  bool is_open() const;

 private:
  std::shared_ptr<base::Guarded<CaptureState>> state_ = std::make_shared<base::Guarded<CaptureState>>();
};

void register_capture_session(shell::App& app);

// Whether the application's registered session holds an open capture; false
// when none was registered (an application that never ran start-up).
bool capture_open(const shell::App& app);

}  // namespace tandrill::screenshot
