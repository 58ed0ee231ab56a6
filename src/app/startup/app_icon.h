// The application's window icon: a 256 x 256 PNG with an alpha channel, drawn by the
// program itself (a rounded tile with a woven mark) so that no image file has to ship.
#pragma once

#include <cstdint>
#include <span>

namespace tess::app {

// The PNG bytes; built on first use and kept for the life of the process.
std::span<const uint8_t> app_icon_png();

}  // namespace tess::app
