/*
 * Opens a connection just for the question; one that cannot be opened counts as no.
 */
#include "platform/wlroots/wlroots_session.h"

#include "platform/wayland/wayland_connection.h"
#include "platform/wlroots/screencopy.h"

namespace vesk {

bool screencopyOffered() {
  auto connection = WaylandConnection::open();
  return connection && offersScreencopy(*connection.value());
}

}  // namespace vesk
