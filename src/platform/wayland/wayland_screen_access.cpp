#include "platform/wayland/wayland_screen_access.h"

#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_content_source.h"

namespace vesk {

bool WaylandScreenAccess::preflight() {
  auto connection = WaylandConnection::open();
  if (!connection) {
    reason_ = connection.error().message;
    return false;
  }
  if (!connection.value()->screencopy()) {
    reason_ = noCaptureProtocol().message;
    return false;
  }
  reason_.reset();
  return true;
}

}  // namespace vesk
