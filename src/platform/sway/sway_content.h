#pragma once
// sway's windows as shareable content, built from plain values so that the
// rules are testable without a compositor.

#include <vector>

#include "platform/content.h"
#include "platform/sway/sway_tree.h"

namespace vesk {

// Windows frontmost first, each owned by its process: app is the X11 class or
// the app id, else the process name; the bundle identifier is the app id, else
// the X11 instance. Windows without a pid have no application (and are not
// listed). A window is on screen when sway shows it.
void addSwayWindows(const std::vector<SwayWindow>& windows, ShareableContent& content);

}  // namespace vesk
