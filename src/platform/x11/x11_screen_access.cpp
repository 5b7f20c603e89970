/*
 * Judges access by fetching a single pixel from the root window's top left corner; a Wayland
 * session is refused before any display is opened.
 */
#include "platform/x11/x11_screen_access.h"

#include "platform/x11/x11_connection.h"

namespace vesk {

bool X11ScreenAccess::preflight() {
  if (isWaylandSession()) return false;
  auto display = openDisplay();
  if (!display) return false;
  xcb_connection_t* c = display->connection.get();
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display->screen->root, 0, 0, 1, 1, ~0u);
  XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(c, cookie, nullptr));
  return image != nullptr;
}

}  // namespace vesk
