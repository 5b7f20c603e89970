#pragma once
// Displays on X11: the active RandR monitors, named after their screens.

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/content.h"
#include "platform/x11/x11_atoms.h"

namespace vesk {

struct X11Monitors {
  std::vector<Display> displays;  // in the server's order
  std::vector<Screen> screens;    // one per display, same order
  uint32_t mainDisplayID = 0;     // 0 when there is no display
};

// Each active monitor is one display. Its id is its first output's id, or
// its name atom when it has no output (a monitor defined by hand); both stay
// fixed while the server runs. X has one coordinate space in pixels, so
// points are pixels and the mode is as wide as the bounds. The screen name
// is the monitor name in the EDID of one of its outputs, else the RandR
// monitor name. The main display is the primary monitor, else the one at
// 0,0, else the first. Fails only when the connection is lost.
Result<X11Monitors> readMonitors(xcb_connection_t* c, xcb_window_t root, const X11Atoms& atoms);

}  // namespace vesk
