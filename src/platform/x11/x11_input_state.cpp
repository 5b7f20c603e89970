#include "platform/x11/x11_input_state.h"

#include "platform/x11/x11_reply_wait.h"

namespace vesk {
namespace {

// How long a pointer query waits for its answer. A healthy server answers in
// well under a millisecond; a reading this late would be 25 ticks off its time
// anyway. The poll queue, which a stop waits for, never waits longer than this
// on a server that stopped answering.
constexpr std::chrono::milliseconds kPointerAnswerWait{100};

}  // namespace

Result<std::unique_ptr<X11InputState>> X11InputState::open(const char* display) {
  auto connection = openDisplay(display);
  if (!connection) return connection.error();
  auto listener = XInputListener::start(display);
  if (!listener) return listener.error();
  return std::unique_ptr<X11InputState>(
      new X11InputState(std::move(connection.value()), std::move(listener.value())));
}

PointerState X11InputState::pointer() {
  xcb_connection_t* c = pointerConnection_.connection.get();
  const xcb_query_pointer_cookie_t query = xcb_query_pointer(c, pointerConnection_.screen->root);
  xcb_flush(c);
  XcbReply<void> answer;
  // Taken here, or errors would pile up as events nobody reads.
  XcbReply<xcb_generic_error_t> failed;
  const ReplyWait wait = awaitReply(
      c, query.sequence, std::chrono::steady_clock::now() + kPointerAnswerWait, -1, answer, failed);
  if (wait == ReplyWait::late) xcb_discard_reply(c, query.sequence);
  if (wait != ReplyWait::answered || !answer) return {};
  const auto* reply = static_cast<const xcb_query_pointer_reply_t*>(answer.get());
  return PointerState{Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)},
                      PointerButtons{(reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0,
                                     (reply->mask & XCB_KEY_BUT_MASK_BUTTON_3) != 0}};
}

}  // namespace vesk
