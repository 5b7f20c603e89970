#pragma once
// Capture on GNOME through mutter's own screen cast: each run of a stream has
// its own screen-cast session (a monitor, with the pointer as cursor metadata)
// filmed by the shared screen-cast capture.
//
// mutter films the composited screen, so filters that leave applications
// out or show only some fail to start, and so do window captures: window ids
// come only from the shell's Introspect, which this build does not read.

#include <memory>

#include "base/error.h"
#include "platform/capture_stream.h"
#include "platform/content_filter.h"
#include "platform/pipewire/screen_cast_capture.h"
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

// Checks the filter, finds the display's connector and starts mutter's screen
// cast of it. Fails when the filter asks for what the composited screen cannot
// give, the display is gone, or mutter refuses.
Result<std::unique_ptr<ScreenCastCapture>> openGnomeCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor);

}  // namespace vesk
