#pragma once
// The X connection set-up on a socket this process opened, bounded in time.
// xcb_connect_to_fd runs on a helper thread while the caller waits until the
// deadline; a server that has not finished by then has the socket shut down
// under it, which ends the set-up, and the helper is joined. libxcb prints a
// server's refusal to standard error: it is captured instead (see
// StderrCapture) and becomes part of the error.

#include <xcb/xcb.h>

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/x11/x11_handles.h"

namespace vesk {

// A connection set up on the socket, presenting auth (nullptr: nothing). The
// error says whether the server refused (with its reason), did not answer in
// time, or broke the connection.
Result<XcbConnectionPtr> handshake(UniqueFd socket, xcb_auth_info_t* auth,
                                   std::chrono::steady_clock::time_point deadline);

// The server's own words made fit for a message: printable ASCII on one line,
// without the surrounding blanks, at most a couple of hundred characters.
std::string reasonText(const std::string& said);

}  // namespace vesk
