#pragma once

// Sizes and positions carry their unit: logical pixels are what GTK works in,
// physical pixels are logical times the window's integer scale.

#include <cstdint>
#include <string>

namespace tandrill::shell {

struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

}  // namespace tandrill::shell
