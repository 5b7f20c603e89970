#include "platform/portal/portal_content_source.h"

#include "platform/gdbus/session_bus.h"
#include "platform/kde/kwin_windows.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_outputs.h"

namespace vesk {

Result<ShareableContent> PortalContentSource::shareableContent() {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  ShareableContent content;
  addOutputs(connection.value()->outputs(), content);
  // Without a session bus there is no portal to film through either: the
  // recording says so, the list need not.
  if (auto bus = SessionBus::open(); bus && kwinOnBus(*bus.value())) {
    auto windows = readKWinWindows(*bus.value());
    if (!windows) return windows.error();
    addKWinWindows(windows.value(), content);
  }
  return content;
}

}  // namespace vesk
