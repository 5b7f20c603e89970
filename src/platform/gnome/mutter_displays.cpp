/*
 * Turns mutter's layout into displays with IDs, and an ID back into its connector. No table of IDs
 * is kept: both directions choose the monitor with monitorOf() and hash its connector, so they
 * must go on doing this alike for a listed display to be found again.
 */
#include "platform/gnome/mutter_displays.h"

#include <algorithm>
#include <optional>

#include "capture/picture_orientation.h"

namespace vesk {
namespace {

// The first connector whose monitor has a mode size wins, so mirrored monitors make one display.
// Null when none has one.
const MutterMonitor* monitorOf(const MutterDisplayState& state, const MutterLogicalMonitor& lm) {
  for (const std::string& connector : lm.connectors) {
    for (const MutterMonitor& monitor : state.monitors) {
      if (monitor.connector == connector && monitor.modeWidth > 0 && monitor.modeHeight > 0) {
        return &monitor;
      }
    }
  }
  return nullptr;
}

std::string screenName(const MutterMonitor& monitor) {
  if (!monitor.displayName.empty()) return monitor.displayName;
  std::string name = monitor.vendor;
  // Vendor "ABC" and product "X1" give "ABC X1"; without a vendor it is "X1", and without either
  // the connector.
  if (!monitor.product.empty()) name += (name.empty() ? "" : " ") + monitor.product;
  return name.empty() ? monitor.connector : name;
}

}  // namespace

std::uint32_t connectorDisplayID(const std::string& connector) {
  // FNV-1a: short, stable, and spread well enough for a handful of names.
  std::uint32_t hash = 2166136261u;
  // Unsigned, so that bytes above 127 are not sign-extended into the hash's upper bits.
  for (unsigned char c : connector) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

void addMutterDisplays(const MutterDisplayState& state, ShareableContent& content) {
  std::optional<std::uint32_t> primary;
  for (const MutterLogicalMonitor& lm : state.logicalMonitors) {
    const MutterMonitor* monitor = monitorOf(state, lm);
    if (!monitor) continue;
    // mutter numbers its transforms as wl_output does.
    const bool onItsSide = swapsSides(static_cast<OutputTransform>(lm.transform));
    // A 2560x1440 mode turned by 90 degrees is 1440 across and 2560 down.
    const int across = onItsSide ? monitor->modeHeight : monitor->modeWidth;
    const int down = onItsSide ? monitor->modeWidth : monitor->modeHeight;
    // In layout mode 1 a 3840x2160 monitor at scale 2 has bounds of 1920x1080, while
    // modePixelWidth stays 3840. Otherwise bounds are in pixels; a scale of zero never becomes a
    // divisor.
    const double scale = state.layoutMode == 1 && lm.scale > 0 ? lm.scale : 1.0;
    Display display;
    display.displayID = connectorDisplayID(monitor->connector);
    display.bounds = Rect{double(lm.x), double(lm.y), across / scale, down / scale};
    display.modePixelWidth = across;
    content.displays.push_back(display);
    content.screens.push_back(Screen{display.displayID, screenName(*monitor)});
    // The first primary monitor counts; one skipped above for want of a mode cannot be it.
    if (lm.primary && !primary) primary = display.displayID;
  }
  content.mainDisplayID = mainDisplayOf(content.displays, primary);
}

std::string connectorOf(const MutterDisplayState& state, std::uint32_t displayID) {
  for (const MutterLogicalMonitor& lm : state.logicalMonitors) {
    if (const MutterMonitor* monitor = monitorOf(state, lm)) {
      if (connectorDisplayID(monitor->connector) == displayID) return monitor->connector;
    }
  }
  return {};
}

}  // namespace vesk
