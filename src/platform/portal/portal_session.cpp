/*
 * Reads the portal's offer and checks it; a failure of either gives false.
 */
#include "platform/portal/portal_session.h"

#include "platform/portal/portal_screencast.h"

namespace vesk {

bool screenCastPortalOnBus() {
  auto offer = readPortalOffer();
  return offer && !checkPortalOffer(offer.value());
}

}  // namespace vesk
