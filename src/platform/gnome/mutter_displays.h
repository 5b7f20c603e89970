#pragma once
// Displays on GNOME, from what mutter's DisplayConfig.GetCurrentState says,
// as plain values, so the rules are testable without a compositor.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content.h"

namespace vesk {

struct MutterMonitor {
  std::string connector;  // "Meta-0", "DP-1"
  std::string vendor;
  std::string product;
  std::string displayName;  // the "display-name" property; may be empty
  int modeWidth = 0;        // the current mode, pixels; 0 when no mode is current
  int modeHeight = 0;
};

struct MutterLogicalMonitor {
  int x = 0;  // layout coordinates: points in logical layout mode, pixels in physical
  int y = 0;
  double scale = 1;
  std::uint32_t transform = 0;  // 0 normal; 1, 3, 5 and 7 lie on their side
  bool primary = false;
  std::vector<std::string> connectors;
};

struct MutterDisplayState {
  std::vector<MutterMonitor> monitors;
  std::vector<MutterLogicalMonitor> logicalMonitors;
  // 1: the layout is in logical points (a monitor of scale 2 is half its mode
  // across); 2: in physical pixels, where the scale only sizes the interface.
  std::uint32_t layoutMode = 1;
};

// The display id of a connector: a hash of its name, stable for as long as
// the connector exists, across compositor restarts too.
std::uint32_t connectorDisplayID(const std::string& connector);

// One display per logical monitor that shows a monitor with a current mode,
// in mutter's order: bounds in points of the layout, the mode's pixels across
// (after the transform), so the scale is the real one. The main display is
// the primary one, else the one at 0,0, else the first. A logical monitor
// that mirrors several monitors is their first one. Screens are named by the
// display name, else vendor and product, else the connector.
void addMutterDisplays(const MutterDisplayState& state, ShareableContent& content);

// The connector of the display with this id; empty when there is none.
std::string connectorOf(const MutterDisplayState& state, std::uint32_t displayID);

}  // namespace vesk
