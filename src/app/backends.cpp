#include "app/backends.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/gnome/gnome_backend.h"
#include "platform/gnome/gnome_session.h"
#include "platform/portal/portal_backend.h"
#include "platform/portal/portal_session.h"
#include "platform/wayland/wayland_session.h"
#include "platform/wlroots/wlroots_backend.h"
#include "platform/wlroots/wlroots_session.h"
#include "platform/x11/x11_backend.h"

namespace vesk {

SessionProbes realSessionProbes() {
  return SessionProbes{waylandDisplayReachable, mutterScreenCastOnBus, screencopyOffered,
                       screenCastPortalOnBus};
}

namespace {

// Each probe is a connection or a call: asked once at most, whichever rows ask.
std::function<bool()> once(std::function<bool()> ask) {
  auto answer = std::make_shared<std::optional<bool>>();
  return [answer, ask = std::move(ask)] {
    if (!*answer) *answer = ask();
    return **answer;
  };
}

}  // namespace

std::vector<BackendEntry> backendTable(SessionProbes probes) {
  auto wayland = once(probes.waylandReachable);
  auto screencopy = once(probes.screencopyOffered);
  auto portal = once(probes.screenCastPortal);
  return {
      // GNOME's own screen cast needs no dialog, so it goes before anything
      // else a GNOME session offers.
      {"gnome", [wayland, mutter = probes.mutterScreenCastOnBus] { return wayland() && mutter(); },
       makeGnomeBackend},
      // A compositor with wlroots' screencopy; also one that offers no way to
      // film at all, where `permission` says why not.
      {"wlroots", [=] { return wayland() && (screencopy() || !portal()); }, makeWlrootsBackend},
      // The portal asks the person once; a compositor of its own is preferred.
      {"portal", [=] { return wayland() && portal(); }, makePortalBackend},
      {"x11", [] { return true; }, makeX11Backend},
  };
}

Result<Backend> chooseBackend() {
  const std::vector<BackendEntry> table = backendTable();
  const char* forced = std::getenv("VESK_BACKEND");
  auto entry = pickBackend(table, forced ? std::optional<std::string_view>(forced) : std::nullopt);
  if (!entry) return entry.error();
  return entry.value()->make();
}

}  // namespace vesk
