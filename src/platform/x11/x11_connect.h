#pragma once
// Connecting to an X display within a deadline: the socket, the cookie and the
// set-up, each bounded. The connection is not watched (see XServerWatch);
// openDisplay() is what the rest of the backend uses.

#include <chrono>
#include <string>

#include "base/error.h"
#include "platform/x11/x11_handles.h"

namespace vesk {

struct XcbConnected {
  XcbConnectionPtr connection;
  int screen = 0;  // the screen the name asks for
};

// The error is the reason only, e.g. "nothing listens at /tmp/.X11-unix/X9
// (No such file or directory)"; callers say which display it was.
Result<XcbConnected> connectDisplay(const std::string& name,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace vesk
