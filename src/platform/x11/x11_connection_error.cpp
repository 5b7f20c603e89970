/*
 * Maps an xcb connection error code to a fixed clause; handshake falls back on it when the server
 * printed no reason of its own.
 */
#include "platform/x11/x11_connection_error.h"

#include <xcb/xcb.h>

namespace vesk {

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
    // Code 0 lands here too, so callers test for an error first.
    default:
      return "the connection was refused";
  }
}

}  // namespace vesk
