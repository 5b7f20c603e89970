#pragma once
// Capture through the desktop's screen-cast portal: each run of a stream has
// its own portal session, restored from the display's saved token when there
// is one (else the person chooses in the dialog), filmed by the shared
// screen-cast capture. The session must show the display or the window asked
// for; a new token is saved for it only then.
//
// The portal films the composited screen, so filters that leave applications
// out or show only some fail to start. Windows are filmed where KWin lists
// them (their ids are its), whole, and cropped to their part on the display.

#include <memory>

#include "base/error.h"
#include "platform/capture_stream.h"
#include "platform/content_filter.h"
#include "platform/pipewire/screen_cast_capture.h"
#include "platform/pipewire/stream_cursor.h"
#include "platform/portal/restore_tokens.h"

namespace vesk {

Result<std::unique_ptr<ScreenCastCapture>> openPortalCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor, const RestoreTokens& tokens);

}  // namespace vesk
