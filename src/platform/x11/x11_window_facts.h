#pragma once
// Everything the content query needs to know about each top-level window,
// read with all requests for all windows in flight together.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/content.h"
#include "platform/x11/x11_atoms.h"

namespace vesk {

struct X11WindowFacts {
  xcb_window_t id = 0;
  bool viewable = false;  // mapped, and every ancestor too
  bool inputOutput = false;
  bool overrideRedirect = false;
  Rect frame;                                // root coordinates, decorations and borders included
  std::optional<std::string> title;          // _NET_WM_NAME, else WM_NAME; valid UTF-8
  std::optional<std::string> classInstance;  // the parts of WM_CLASS
  std::optional<std::string> className;
  std::optional<std::string> desktopAppId;  // _GTK_APPLICATION_ID, else _KDE_NET_WM_DESKTOP_FILE
  std::optional<int32_t> pid;               // X-Resource, else _NET_WM_PID
  std::vector<xcb_atom_t> types;            // _NET_WM_WINDOW_TYPE, in order of preference
  std::vector<xcb_atom_t> states;           // _NET_WM_STATE
  std::optional<uint32_t> desktop;          // _NET_WM_DESKTOP
};

// Facts about each window that still exists, in the given order. The frame is
// the client area grown by _NET_FRAME_EXTENTS when the window manager sets
// them, else the window's top-level ancestor (its frame window), else the
// window itself. withClientPids: the server has X-Resource 1.2. Fails only
// when the connection is lost.
Result<std::vector<X11WindowFacts>> readWindowFacts(xcb_connection_t* c, xcb_window_t root,
                                                    const std::vector<xcb_window_t>& windows,
                                                    const X11Atoms& atoms, bool withClientPids);

}  // namespace vesk
