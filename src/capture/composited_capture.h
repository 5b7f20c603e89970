#pragma once
// What a backend that films only the composited screen (wlroots' screencopy,
// GNOME's screen cast) can be asked for, checked alike for all of them.

#include <string>

#include "base/error.h"
#include "platform/content_filter.h"

namespace vesk {

// Fails when the filter leaves applications out, or shows only some without
// naming a window (whose region the backend may film instead), or when the
// configuration asks for another pixel format or an impossible size. `source`
// starts the messages: "This Wayland compositor", "GNOME's screen cast".
Status checkCompositedCapture(const ContentFilter& filter, const StreamConfiguration& configuration,
                              const std::string& source);

}  // namespace vesk
