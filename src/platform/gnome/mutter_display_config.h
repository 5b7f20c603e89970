#pragma once
// mutter's org.gnome.Mutter.DisplayConfig on the session bus: the monitors
// and how they are laid out, read with GetCurrentState.

#include <systemd/sd-bus.h>

#include "base/error.h"
#include "platform/gnome/mutter_displays.h"

namespace vesk {

Result<MutterDisplayState> readDisplayState(sd_bus* bus);

}  // namespace vesk
