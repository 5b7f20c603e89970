#pragma once
// Whether the Wayland compositor in WAYLAND_DISPLAY films through wlroots'
// screencopy.

namespace vesk {

bool screencopyOffered();

}  // namespace vesk
