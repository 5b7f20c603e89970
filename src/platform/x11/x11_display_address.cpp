/*
 * Splits a display name into a local socket or a TCP host, letting libxcb parse it and then
 * refusing the forms that are not supported.
 */
#include "platform/x11/x11_display_address.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vesk {

Result<DisplayAddress> parseDisplayName(const std::string& name) {
  char* rawHost = nullptr;
  DisplayAddress address;
  if (!xcb_parse_display(name.c_str(), &rawHost, &address.display, &address.screen)) {
    return Error{"the display name could not be parsed"};
  }
  // xcb hands over a malloc'ed host; this frees it on the error returns too.
  const std::unique_ptr<char, decltype(&std::free)> owned(rawHost, &std::free);
  std::string host = rawHost;
  // xcb_parse_display drops the protocol: it is what stands before a slash
  // that comes before the colon.
  std::string protocol;
  const std::size_t slash = name.find('/');
  if (slash != std::string::npos && slash < name.rfind(':')) protocol = name.substr(0, slash);

  // The name is split at its last colon, so "box::0" leaves the host "box:".
  if (!host.empty() && host.back() == ':') {
    return Error{"DECnet displays are not supported"};
  }
  if (!protocol.empty() && protocol != "unix" && protocol != "tcp" && protocol != "inet" &&
      protocol != "inet6") {
    return Error{"the protocol " + protocol + " is not supported"};
  }
  address.local = protocol == "unix" || host.empty() || host == "unix";
  // ":0" may fall back to TCP; "unix:0" and "unix/:0" ask for the socket and may not.
  address.tcpFallback = address.local && protocol.empty() && host.empty();
  if (!address.local) {
    // "[::1]:0" gives the host "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    address.host = host;
  }
  return address;
}

std::string localSocketPath(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

}  // namespace vesk
