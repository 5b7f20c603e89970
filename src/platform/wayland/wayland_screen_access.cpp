/*
 * Gives the base class a check that opens a connection, reports its error or a missing screencopy,
 * and closes it again on return.
 */
#include "platform/wayland/wayland_screen_access.h"

#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_content_source.h"

namespace vesk {
namespace {

Status probe() {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  if (!connection.value()->screencopy()) return noCaptureProtocol();
  return std::nullopt;
}

}  // namespace

WaylandScreenAccess::WaylandScreenAccess() : ProbedScreenAccess(probe) {}

}  // namespace vesk
