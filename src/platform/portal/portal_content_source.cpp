#include "platform/portal/portal_content_source.h"

#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_outputs.h"

namespace vesk {

Result<ShareableContent> PortalContentSource::shareableContent() {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  ShareableContent content;
  addOutputs(connection.value()->outputs(), content);
  return content;
}

}  // namespace vesk
