/*
 * Chains parsing, socket, cookie and set-up under one shared deadline; the first failing step's
 * error is returned unchanged.
 */
#include "platform/x11/x11_connect.h"

#include "platform/x11/x11_auth_cookie.h"
#include "platform/x11/x11_display_address.h"
#include "platform/x11/x11_display_socket.h"
#include "platform/x11/x11_handshake.h"

namespace vesk {

Result<XcbConnected> connectDisplay(const std::string& name,
                                    std::chrono::steady_clock::time_point deadline) {
  auto address = parseDisplayName(name);
  if (!address) return address.error();
  auto socket = connectDisplaySocket(*address, deadline);
  if (!socket) return socket.error();
  // Must come before the socket is moved away; the cookie then stays alive through the handshake
  // that is given its info().
  XAuthCookie cookie = XAuthCookie::find(socket->get(), address->display);
  auto connection = handshake(std::move(socket).value(), cookie.info(), deadline);
  if (!connection) return connection.error();
  return XcbConnected{std::move(connection).value(), address->screen};
}

}  // namespace vesk
