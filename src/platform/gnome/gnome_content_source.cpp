/*
 * Lists GNOME's displays as shareable content once mutter's screen cast is known to be on the bus.
 */
#include "platform/gnome/gnome_content_source.h"

#include "platform/dbus/dbus.h"
#include "platform/gnome/gnome_session.h"
#include "platform/gnome/mutter_display_config.h"

namespace vesk {

Result<ShareableContent> GnomeContentSource::shareableContent() {
  auto bus = openSessionBus();
  if (!bus) return bus.error();
  // Asked separately because DisplayConfig is another bus name: its answer alone would not show
  // that mutter offers a screen cast.
  auto offered = nameHasOwner(bus.value().get(), kMutterScreenCast);
  if (!offered) return offered.error();
  if (!offered.value()) {
    return Error{
        "GNOME's compositor offers no screen cast (org.gnome.Mutter.ScreenCast) on the "
        "session bus."};
  }
  auto state = readDisplayState(bus.value().get());
  if (!state) return state.error();
  ShareableContent content;
  content.windowOwnersKnown = false;  // mutter tells no window's process
  addMutterDisplays(state.value(), content);
  return content;
}

}  // namespace vesk
