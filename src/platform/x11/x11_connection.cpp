#include "platform/x11/x11_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/x11/x11_connect.h"
#include "platform/x11/x11_connection_error.h"

namespace vesk {
namespace {

// Opening a display, from the socket to the end of the set-up, for the watch's
// connection and this one together. A local server sets a connection up in
// about a millisecond, a remote one in a few round trips: 3 s leaves room for a
// loaded machine and still gives the caller of a silent server its answer soon.
constexpr std::chrono::seconds kOpenTimeout{3};

}  // namespace

bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return wayland && *wayland && session && std::strcmp(session, "wayland") == 0;
}

Error connectionLost(xcb_connection_t* c) {
  if (int code = xcb_connection_has_error(c)) {
    const std::string why = XServerWatch::whyCut(c).value_or(connectionErrorText(code));
    return Error{"The connection to the X display was lost: " + why + "."};
  }
  return Error{"The X server refused to describe the screen."};
}

Result<XConnection> openDisplay(const char* name) {
  if (!name) name = std::getenv("DISPLAY");
  if (!name || !*name) {
    return Error{"No X display is set (DISPLAY is empty)."};
  }
  const auto notOpened = [name](const Error& why) {
    return Error{std::string("The X display ") + name + " could not be opened: " + why.message +
                 "."};
  };
  const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
  auto watch = XServerWatch::of(name, deadline);
  if (!watch) return notOpened(watch.error());
  auto connected = connectDisplay(name, deadline);
  if (!connected) return notOpened(connected.error());

  const xcb_setup_t* setup = xcb_get_setup(connected->connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < connected->screen && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    return Error{std::string("The X display ") + name + " has no screen " +
                 std::to_string(connected->screen) + "."};
  }
  XConnection result;
  result.screen = screens.data;
  result.connection = std::move(connected->connection);
  result.watched = (*watch)->watch(result.connection.get());
  return result;
}

void cutConnection(xcb_connection_t* c) { ::shutdown(xcb_get_file_descriptor(c), SHUT_RDWR); }

}  // namespace vesk
