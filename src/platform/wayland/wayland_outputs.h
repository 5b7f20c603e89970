#pragma once
// A Wayland compositor's outputs as displays, built from plain values so that
// the rules are testable without a compositor. Every compositor describes its
// outputs this way (wl_output and xdg-output), whatever films them.

#include <vector>

#include "platform/content.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {

// Displays in the compositor's order, in points (the logical layout), each with
// its mode width in pixels across (after the output's transform), so that the
// scale is the output's real one. The main display is the one at 0,0, else the
// first. Screens are named by the output's description, else (when it is
// empty or blank) its name.
void addOutputs(const std::vector<WaylandOutput>& outputs, ShareableContent& content);

}  // namespace vesk
