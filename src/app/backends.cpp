#include "app/backends.h"

#include <memory>
#include <optional>

#include "platform/gnome/gnome_backend.h"
#include "platform/gnome/gnome_session.h"
#include "platform/wayland/wayland_session.h"
#include "platform/wlroots/wlroots_backend.h"
#include "platform/x11/x11_backend.h"

namespace vesk {

SessionProbes realSessionProbes() {
  return SessionProbes{waylandDisplayReachable, mutterScreenCastOnBus};
}

std::vector<BackendEntry> backendTable(SessionProbes probes) {
  // Each probe of the Wayland display is a connection: one answers for every row.
  auto reachable = std::make_shared<std::optional<bool>>();
  auto wayland = [reachable, ask = probes.waylandReachable] {
    if (!*reachable) *reachable = ask();
    return **reachable;
  };
  return {
      // GNOME's own screen cast needs no dialog, so it goes before anything
      // else a GNOME session offers.
      {"gnome", [wayland, mutter = probes.mutterScreenCastOnBus] { return wayland() && mutter(); },
       makeGnomeBackend},
      // Any other Wayland compositor; whether it offers wlr-screencopy is asked
      // of the compositor when filming, and `permission` says why not.
      {"wlroots", wayland, makeWlrootsBackend},
      {"x11", [] { return true; }, makeX11Backend},
  };
}

Backend chooseBackend() {
  const std::vector<BackendEntry> table = backendTable();
  return firstDetected(table).make();
}

}  // namespace vesk
