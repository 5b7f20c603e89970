#pragma once
// Shareable content on a wlroots compositor, built from plain values so that
// the rules are testable without a compositor: displays from the outputs,
// windows from sway's tree.

#include <vector>

#include "platform/content.h"
#include "platform/sway/sway_tree.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {

// Displays in the compositor's order, in points (the logical layout), each with
// its mode width in pixels across (after the output's transform), so that the
// scale is the output's real one. The main display is the one at 0,0, else the
// first. Screens are named by the output's description, else its name.
void addOutputs(const std::vector<WaylandOutput>& outputs, ShareableContent& content);

// Windows frontmost first, each owned by its process: app is the X11 class or
// the app id, else the process name; the bundle identifier is the app id, else
// the X11 instance. Windows without a pid have no application (and are not
// listed). A window is on screen when sway shows it.
void addSwayWindows(const std::vector<SwayWindow>& windows, ShareableContent& content);

}  // namespace vesk
