#include "platform/x11/x11_input_state.h"

namespace vesk {

Result<std::unique_ptr<X11InputState>> X11InputState::open(const char* display) {
  auto connection = openDisplay(display);
  if (!connection) return connection.error();
  auto listener = XInputListener::start(display);
  if (!listener) return listener.error();
  return std::unique_ptr<X11InputState>(
      new X11InputState(std::move(connection.value()), std::move(listener.value())));
}

std::optional<PointerState> X11InputState::pointer() {
  xcb_connection_t* c = pointerConnection_.connection.get();
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, pointerConnection_.screen->root), &error));
  // Taken here, or errors would pile up as events nobody reads.
  XcbReply<xcb_generic_error_t> failed(error);
  if (!reply) return std::nullopt;
  return PointerState{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y),
                      (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0,
                      (reply->mask & XCB_KEY_BUT_MASK_BUTTON_3) != 0};
}

}  // namespace vesk
