/*
 * Answers whether recording through the portal can start, and asks the person when told to. Both
 * paths first check the portal's offer and leave the cause of a false result in reason_; request()
 * then runs a cast just to obtain a restore token, which preflight() later finds.
 */
#include "platform/portal/portal_screen_access.h"

#include "platform/portal/portal_screencast.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {
namespace {

Status portalOffersRecording() {
  auto offer = readPortalOffer();
  if (!offer) return offer.error();
  return checkPortalOffer(offer.value());
}

}  // namespace

// Starts no cast: a saved token for any source is enough, even if another display is filmed later.
bool PortalScreenAccess::preflight() {
  reason_.reset();
  if (Status failed = portalOffersRecording()) {
    reason_ = failed->message;
    return false;
  }
  if (!tokens_.any()) {
    reason_ =
        "No screen has been shared through the screen-cast portal yet: `permission --request` "
        "shows its dialog.";
    return false;
  }
  return true;
}

bool PortalScreenAccess::request() {
  reason_.reset();
  if (Status failed = portalOffersRecording()) {
    reason_ = failed->message;
    return false;
  }
  // Connected before the cast starts, so that a missing compositor fails before the person is
  // asked anything. The connection must also outlive `shown`, which points into its outputs.
  auto connection = WaylandConnection::open();
  if (!connection) {
    reason_ = connection.error().message;
    return false;
  }
  // An empty choice carries no restore token, so no earlier choice is reused.
  auto cast = PortalScreenCast::start(PortalScreenCast::Choice{});
  if (!cast) {
    reason_ = cast.error().message;
    return false;
  }
  const PortalStream& stream = cast.value()->streams().front();
  const WaylandOutput* shown = outputShownBy(stream, connection.value()->outputs());
  if (!shown) {
    reason_ = "The screen-cast portal shares " + describeStream(stream) +
              ", which is none of the displays.";
    return false;
  }
  const auto& token = cast.value()->restoreToken();
  if (!token) {
    reason_ = "The screen-cast portal gave no token to remember the choice by.";
    return false;
  }
  // Saved under the output's name, the key a display capture loads its token by.
  if (Status failed = tokens_.save(displayTokenSource(shown->name), *token)) {
    reason_ = failed->message;
    return false;
  }
  return true;
}

}  // namespace vesk
