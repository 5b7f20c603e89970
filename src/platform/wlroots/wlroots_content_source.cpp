/*
 * Lists what can be filmed by asking two servers in turn: the Wayland compositor for its outputs,
 * then sway's IPC for the windows. The screencopy check comes before any listing, so a compositor
 * that cannot be filmed yields an error instead of displays.
 */
#include "platform/wlroots/wlroots_content_source.h"

#include <cstdlib>

#include "platform/sway/sway_content.h"
#include "platform/sway/sway_ipc.h"
#include "platform/sway/sway_tree.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_outputs.h"
#include "platform/wlroots/screencopy.h"

namespace vesk {

Error noCaptureProtocol() {
  // Reached when neither GNOME's screen cast nor wlr-screencopy is there.
  return Error{
      "The Wayland compositor offers no screen capture this build knows (wlr-screencopy "
      "version 3, or GNOME's org.gnome.Mutter.ScreenCast on the session bus)."};
}

Result<ShareableContent> WlrootsContentSource::shareableContent() {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  if (!offersScreencopy(*connection.value())) return noCaptureProtocol();
  ShareableContent content;
  addOutputs(connection.value()->outputs(), content);

  const char* swaysock = std::getenv("SWAYSOCK");
  // An unset or empty SWAYSOCK gives the displays alone and no error. Once it is set, a failure to
  // connect, ask or parse gives up the displays too.
  if (!swaysock || !*swaysock) return content;
  auto ipc = SwayIpc::connect(swaysock);
  if (!ipc) return ipc.error();
  auto reply = ipc.value()->request(kSwayGetTree, "");
  if (!reply) return reply.error();
  auto windows = parseSwayTree(reply.value());
  if (!windows) return windows.error();
  addSwayWindows(windows.value(), content);
  return content;
}

}  // namespace vesk
