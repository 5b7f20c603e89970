#pragma once
// Which backend films this machine, chosen once per process from what the
// session offers.

#include <functional>

namespace vesk {

enum class BackendKind { x11, gnome, wlroots };

// A Wayland session (a compositor answers on WAYLAND_DISPLAY) is GNOME's when
// mutter offers its screen cast on the session bus (asked only then), else a
// wlroots compositor's (whose backend says whether it offers wlr-screencopy);
// anything else is X11.
BackendKind chooseBackendKind(bool waylandReachable, const std::function<bool()>& mutterOnBus);

}  // namespace vesk
