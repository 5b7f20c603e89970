/*
 * Tells whether mutter's screen cast is on offer, taking an unreachable bus or a failed query as
 * no.
 */
#include "platform/gnome/gnome_session.h"

#include "platform/dbus/dbus.h"

namespace vesk {

bool mutterScreenCastOnBus() {
  auto bus = openSessionBus();
  if (!bus) return false;
  auto owned = nameHasOwner(bus.value().get(), kMutterScreenCast);
  return owned && owned.value();
}

}  // namespace vesk
