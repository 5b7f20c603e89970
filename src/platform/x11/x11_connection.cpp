#include "platform/x11/x11_connection.h"

#include <cstring>

namespace vesk {
namespace {

const char* connectionErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the connection failed (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "not enough memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    default:
      return "the connection was refused";
  }
}

}  // namespace

bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return wayland && *wayland && session && std::strcmp(session, "wayland") == 0;
}

Error connectionLost(xcb_connection_t* c) {
  if (int code = xcb_connection_has_error(c)) {
    return Error{std::string("The connection to the X display was lost: ") +
                 connectionErrorText(code) + "."};
  }
  return Error{"The X server refused to describe the screen."};
}

Result<XConnection> openDisplay(const char* name) {
  if (!name) name = std::getenv("DISPLAY");
  if (!name || !*name) {
    return Error{"No X display is set (DISPLAY is empty)."};
  }
  int screenNumber = 0;
  XcbConnectionPtr connection(xcb_connect(name, &screenNumber));
  if (int code = xcb_connection_has_error(connection.get())) {
    return Error{std::string("The X display ") + name +
                 " could not be opened: " + connectionErrorText(code) + "."};
  }
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    return Error{std::string("The X display ") + name + " has no screen " +
                 std::to_string(screenNumber) + "."};
  }
  XConnection result;
  result.screen = screens.data;
  result.connection = std::move(connection);
  return result;
}

}  // namespace vesk
