#pragma once
// The top-level windows that are on screen, bottom to top, as a filtered
// capture paints them: under a window manager these are its frames, and a
// frame belongs to the application of the client window inside it.

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "capture/paint_plan.h"
#include "platform/x11/x11_atoms.h"

namespace vesk {

struct X11TopLevel {
  StackedWindow window;    // frame includes the border
  std::uint8_t depth = 0;  // bits per pixel of its picture
  std::uint16_t border = 0;
};

// The viewable InputOutput children of root in stacking order, bottom first.
// A window's process is that of its client: the window itself or the first
// inferior that carries WM_STATE, looked up as the content query does
// (X-Resource when withClientPids, else _NET_WM_PID). Windows that vanish
// while being read are left out. Fails only when the connection is lost.
Result<std::vector<X11TopLevel>> readWindowStack(xcb_connection_t* c, xcb_window_t root,
                                                 const X11Atoms& atoms, bool withClientPids);

}  // namespace vesk
