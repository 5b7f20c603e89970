#pragma once
// The GNOME backend: mutter's own screen cast on the session bus, its streams
// through PipeWire, the pointer from the recording's stream.

#include "platform/backend.h"

namespace vesk {

Backend makeGnomeBackend();

}  // namespace vesk
