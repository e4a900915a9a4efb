#pragma once

#include <span>

namespace tandrill::file_transfer {

// The PNG bytes of the icon shown under the pointer while files are dragged.
std::span<const unsigned char> drag_icon_png();

}  // namespace tandrill::file_transfer
