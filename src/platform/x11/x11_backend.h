#pragma once
// The X11 backend: the display of DISPLAY through xcb.

#include "platform/backend.h"

namespace vesk {

Backend makeX11Backend();

// Its capture alone, for the programs that drive the capture by itself.
std::unique_ptr<CaptureService> makeX11CaptureService();

}  // namespace vesk
