#include "platform/portal/portal_session.h"

#include "platform/dbus/dbus.h"
#include "platform/portal/portal_screencast.h"

namespace vesk {

bool screenCastPortalOnBus() {
  auto bus = openSessionBus();
  if (!bus) return false;
  auto offer = readPortalOffer(bus.value().get());
  return offer && !checkPortalOffer(offer.value());
}

}  // namespace vesk
