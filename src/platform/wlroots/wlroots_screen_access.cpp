/*
 * Hands the base class a probe that opens a connection of its own and drops it on return; an empty
 * Status stands for success.
 */
#include "platform/wlroots/wlroots_screen_access.h"

#include "platform/wayland/wayland_connection.h"
#include "platform/wlroots/screencopy.h"
#include "platform/wlroots/wlroots_content_source.h"

namespace vesk {
namespace {

Status probe() {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  if (!offersScreencopy(*connection.value())) return noCaptureProtocol();
  return std::nullopt;
}

}  // namespace

WlrootsScreenAccess::WlrootsScreenAccess() : ProbedScreenAccess(probe) {}

}  // namespace vesk
