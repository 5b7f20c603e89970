#pragma once
// The X11 backend: the display of DISPLAY through xcb.

#include "platform/backend.h"

namespace vesk {

Backend makeX11Backend();

}  // namespace vesk
