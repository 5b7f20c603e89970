#pragma once
// Waiting for one reply with a deadline, which xcb's own reply calls do not
// have. It waits on the connection's socket itself, so it is only for a
// connection whose replies and events no other thread reads at the time.

#include <xcb/xcb.h>

#include <chrono>

#include "platform/x11/x11_handles.h"

namespace vesk {

enum class ReplyWait {
  answered,  // the reply, or the server's error for the request, has come
  late,      // nothing by the deadline: the reply is still owed
  broken,    // the connection broke
  woken,     // `wake` became readable first
};

// Waits for the answer to request `sequence` (already sent and flushed) until
// the deadline or until the descriptor `wake` (-1: none) is readable. When
// answered, `reply` or `error` holds what came. A reply that arrives before
// the wait runs out is never taken as late, however long the thread slept.
ReplyWait awaitReply(xcb_connection_t* c, unsigned int sequence,
                     std::chrono::steady_clock::time_point deadline, int wake,
                     XcbReply<void>& reply, XcbReply<xcb_generic_error_t>& error);

}  // namespace vesk
