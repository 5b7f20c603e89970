#pragma once
// RAII for xcb: a connection and every reply, freed on every path.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/error.h"

namespace vesk {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// Every xcb reply and error is malloc'ed and owned by the caller.
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A connection to the display in DISPLAY with its screen.
struct XConnection {
  XcbConnectionPtr connection;
  xcb_screen_t* screen = nullptr;  // owned by the connection's setup
};

// True when this is a Wayland session in which X11 capture cannot see the
// native windows (WAYLAND_DISPLAY set and XDG_SESSION_TYPE "wayland").
bool isWaylandSession();

// The error for a reply that did not come: the connection's own failure when
// it broke, else the server's refusal of the request.
Error connectionLost(xcb_connection_t* c);

// Opens the display named by DISPLAY (or the given name). The error says
// which display could not be opened and why.
Result<XConnection> openDisplay(const char* name = nullptr);

}  // namespace vesk
