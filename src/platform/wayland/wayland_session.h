#pragma once
// Whether this process runs in a Wayland session it can talk to.

namespace vesk {

// True when WAYLAND_DISPLAY is set and a compositor answers on it (libwayland
// would otherwise try "wayland-0").
bool waylandDisplayReachable();

}  // namespace vesk
