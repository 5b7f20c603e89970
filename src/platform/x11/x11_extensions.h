#pragma once
// Which of the extensions the content query leans on this server offers.

#include <xcb/xcb.h>

#include "base/error.h"

namespace vesk {

struct X11Extensions {
  bool randrMonitors = false;  // RandR 1.5: monitors
  bool resClientIds = false;   // X-Resource 1.2: the process id behind a client
};

// Announces the versions this client speaks and reads what the server has,
// in one round trip. Fails only when the connection is lost.
Result<X11Extensions> queryExtensions(xcb_connection_t* c);

}  // namespace vesk
