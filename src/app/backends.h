#pragma once
// The backends this build has, in the order they are probed: GNOME's own
// screen cast, then wlroots' screencopy, then the screen-cast portal, then X11.

#include <functional>
#include <vector>

#include "platform/backend.h"

namespace vesk {

// What the probes ask of the session, replaceable in tests.
struct SessionProbes {
  // A compositor answers on WAYLAND_DISPLAY (asked once at most).
  std::function<bool()> waylandReachable;
  // mutter's screen cast is owned on the session bus.
  std::function<bool()> mutterScreenCastOnBus;
  // The compositor offers wlroots' screencopy.
  std::function<bool()> screencopyOffered;
  // The session bus offers the screen-cast portal with what a recording needs.
  std::function<bool()> screenCastPortal;
};

// The probes of this process's real session.
SessionProbes realSessionProbes();

// The table, in probe order; the last row (X11) is the fallback.
std::vector<BackendEntry> backendTable(SessionProbes probes = realSessionProbes());

// The backend that films this session, chosen once per process: the one
// VESK_BACKEND names ("gnome", "wlroots", "portal", "x11") when it is set,
// else the first the session's probes find. Fails on a name of no backend.
Result<Backend> chooseBackend();

}  // namespace vesk
