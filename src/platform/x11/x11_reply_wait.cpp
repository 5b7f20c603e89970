#include "platform/x11/x11_reply_wait.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>

#include "base/poll_timeout.h"

namespace vesk {

ReplyWait awaitReply(xcb_connection_t* c, unsigned int sequence,
                     std::chrono::steady_clock::time_point deadline, int wake,
                     XcbReply<void>& reply, XcbReply<xcb_generic_error_t>& error) {
  pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  for (;;) {
    // Looked for before the clock: a thread that was not run for a while (a
    // loaded machine) finds the answer waiting and does not call it late.
    void* answer = nullptr;
    xcb_generic_error_t* refusal = nullptr;
    const int done = xcb_poll_for_reply(c, sequence, &answer, &refusal);
    reply.reset(answer);
    error.reset(refusal);
    if (xcb_connection_has_error(c)) return ReplyWait::broken;
    if (done) return ReplyWait::answered;
    const int timeout = pollTimeout(deadline);
    if (timeout == 0) return ReplyWait::late;
    if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
      return ReplyWait::broken;
    }
    if (count == 2 && (fds[1].revents & POLLIN)) return ReplyWait::woken;
  }
}

}  // namespace vesk
