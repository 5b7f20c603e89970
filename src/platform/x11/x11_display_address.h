#pragma once
// Where a display name points, read the way libxcb reads it:
// "[protocol/][host]:display[.screen]". An empty host, the host "unix" or the
// protocol "unix" name the local socket of the display; any other host is
// reached over TCP on port 6000 + display. "[v6 address]" hosts lose their
// brackets. DECnet names ("host::display") are not supported.

#include <optional>
#include <string>

#include "base/error.h"

namespace vesk {

struct DisplayAddress {
  bool local = true;  // the display's Unix socket; else TCP to host
  std::string host;   // for TCP: a name or an address without brackets
  int display = 0;
  int screen = 0;
  // A local name given without protocol falls back to TCP on this machine
  // when its socket cannot be reached, as libxcb does.
  bool tcpFallback = false;
};

// The address in a display name; the error says why the name is not one.
Result<DisplayAddress> parseDisplayName(const std::string& name);

// The socket of a local display: "/tmp/.X11-unix/X<display>". Linux also has
// an abstract socket of that name, tried first.
std::string localSocketPath(int display);

}  // namespace vesk
