#pragma once
// Which top-level windows there are, frontmost first.

#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "platform/x11/x11_atoms.h"

namespace vesk {

struct X11WindowList {
  std::vector<xcb_window_t> windows;  // frontmost first
  bool managed = false;  // an EWMH window manager gave the list; else the root's children
  std::optional<uint32_t> currentDesktop;  // the window manager's, when it says
};

// With a running EWMH window manager (its _NET_SUPPORTING_WM_CHECK window
// names itself), its client windows from _NET_CLIENT_LIST_STACKING. Without
// one, every child of the root. Fails only when the connection is lost.
Result<X11WindowList> listTopLevelWindows(xcb_connection_t* c, xcb_window_t root,
                                          const X11Atoms& atoms);

}  // namespace vesk
