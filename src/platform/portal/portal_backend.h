#pragma once
// The screen-cast portal backend: KDE Plasma, sandboxes, and any Wayland
// desktop whose only way to film the screen is org.freedesktop.portal.ScreenCast.

#include "platform/backend.h"

namespace vesk {

Backend makePortalBackend();

}  // namespace vesk
