#pragma once
// The socket to an X server, opened by this process so that it owns the
// descriptor: a connection set-up that hangs can then be ended by shutting the
// socket down.

#include <chrono>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/x11/x11_display_address.h"

namespace vesk {

// A connected stream socket to the address: for a local display its abstract
// socket, else its socket file, else (when the name allows) TCP on this
// machine; for a host, TCP to each of its addresses in turn. Gives up at the
// deadline. The error names where nothing answered and why.
// Name lookups use the system's resolver, which has time limits of its own.
Result<UniqueFd> connectDisplaySocket(const DisplayAddress& address,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace vesk
