#include "platform/portal/portal_capture.h"

#include <algorithm>
#include <utility>

#include "capture/composited_capture.h"
#include "platform/portal/portal_screencast.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {

Result<std::unique_ptr<ScreenCastCapture>> openPortalCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor, const RestoreTokens& tokens) {
  if (Status refused = checkCompositedCapture(filter, configuration, "The screen-cast portal")) {
    return *refused;
  }
  if (filter.windowID) {
    return Error{"Windows cannot be filmed through the screen-cast portal by this build."};
  }
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  const auto& outputs = connection.value()->outputs();
  auto output = std::find_if(outputs.begin(), outputs.end(), [&](const WaylandOutput& o) {
    return o.globalName == filter.display.displayID;
  });
  if (output == outputs.end()) return Error{"The display to film is no longer there."};

  PortalScreenCast::Choice choice;
  choice.restoreToken = tokens.load(output->name);
  auto cast = PortalScreenCast::start(choice);
  if (!cast) return cast.error();
  const PortalStream& stream = cast.value()->streams().front();
  if (!streamShowsOutput(stream, *output)) {
    // A saved choice that restores another screen is of no use: the dialog asks next time.
    if (choice.restoreToken) tokens.forget(output->name);
    return Error{"The screen-cast portal shares " + describeStream(stream) + ", not display " +
                 std::to_string(output->globalName) + ", " + describeOutput(*output) +
                 ", which was asked for."};
  }
  if (const auto& token = cast.value()->restoreToken(); token && token != choice.restoreToken) {
    // A token that cannot be kept costs the next recording a dialog, not this one.
    (void)tokens.save(output->name, *token);
  }
  // The stream's cursor positions are pixels of the monitor.
  cursor->placeArea(Point{filter.display.bounds.x, filter.display.bounds.y},
                    displayScale(filter.display));
  return ScreenCastCapture::create(std::move(cast).value(), "The screen-cast portal", configuration,
                                   std::move(cursor));
}

}  // namespace vesk
