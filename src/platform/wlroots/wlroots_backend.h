#pragma once
// The wlroots backend: wlr-screencopy on any wlroots compositor, windows from
// sway's IPC.

#include "platform/backend.h"

namespace vesk {

Backend makeWlrootsBackend();

}  // namespace vesk
