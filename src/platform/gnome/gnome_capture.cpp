/*
 * Turns a filter for one display into a screen-cast capture. Refusals that need no bus come first;
 * then the display ID is resolved to the connector name that mutter's cast is started with. A
 * failure before the cast has started leaves the shared cursor untouched.
 */
#include "platform/gnome/gnome_capture.h"

#include <string>
#include <utility>

#include "capture/composited_capture.h"
#include "platform/dbus/dbus.h"
#include "platform/gnome/mutter_display_config.h"
#include "platform/gnome/mutter_screencast.h"

namespace vesk {

Result<std::unique_ptr<ScreenCastCapture>> openGnomeCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor) {
  if (Status refused = checkCompositedCapture(filter, configuration, "GNOME's screen cast")) {
    return *refused;
  }
  if (filter.windowID) {
    // Window ids come only from the shell's Introspect, which this build does not read.
    return Error{"GNOME's windows cannot be filmed by this build: only whole displays."};
  }
  auto bus = openSessionBus();
  if (!bus) return bus.error();
  // Read anew for each start, as monitors may have come or gone since the displays were listed.
  auto state = readDisplayState(bus.value().get());
  if (!state) return state.error();
  const std::string connector = connectorOf(state.value(), filter.display.displayID);
  if (connector.empty()) return Error{"The display to film is no longer there."};

  auto cast = MutterScreenCast::start(connector);
  if (!cast) return cast.error();
  // The stream's cursor positions are pixels of the monitor.
  cursor->placeArea(Point{filter.display.bounds.x, filter.display.bounds.y},
                    displayScale(filter.display));
  // The cursor is given away here, so placeArea() has to come first: after the move this pointer
  // is null.
  return ScreenCastCapture::create(std::move(cast).value(), "GNOME's compositor", configuration,
                                   std::move(cursor));
}

}  // namespace vesk
