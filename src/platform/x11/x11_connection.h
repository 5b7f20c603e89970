#pragma once
// Connections to the X display: opened within a deadline, watched for a
// server that stops answering (see XServerWatch), and the words for how they
// fail.

#include <xcb/xcb.h>

#include "base/error.h"
#include "platform/x11/x11_handles.h"
#include "platform/x11/x11_server_watch.h"

namespace vesk {

// A connection to the display in DISPLAY with its screen.
struct XConnection {
  XcbConnectionPtr connection;
  xcb_screen_t* screen = nullptr;  // owned by the connection's setup
  // Declared after the connection, so it is let go of first: the watch never
  // touches a closed socket.
  WatchedConnection watched;
};

// True when this is a Wayland session in which X11 capture cannot see the
// native windows (WAYLAND_DISPLAY set and XDG_SESSION_TYPE "wayland").
bool isWaylandSession();

// The error for a reply that did not come: the connection's own failure when
// it broke (a server found silent says so), else the server's refusal of the
// request.
Error connectionLost(xcb_connection_t* c);

// Opens the display named by DISPLAY (or the given name), socket to set-up
// within a few seconds, and watches it. The error says which display could
// not be opened and why, with the server's own reason when it refused.
Result<XConnection> openDisplay(const char* name = nullptr);

// Shuts the connection's socket down, from any thread: every call waiting on
// the server returns with a connection error. The connection must still be open.
void cutConnection(xcb_connection_t* c);

}  // namespace vesk
