#pragma once
// Capture streams on X11. Each running stream has its own connection to the
// display in DISPLAY and a capture thread that grabs the filmed area on
// absolute deadlines of the host clock, one grab per minimum frame interval
// at most. A grab is a complete picture when X DAMAGE reported a change in
// the area since the previous picture (the first always is), else an update
// without a picture, and no grab is made for it. Pictures are MIT-SHM
// segments of a pool of queueDepth (plain GetImage replies without MIT-SHM),
// handed on without a copy, or, when the area's size is not the picture
// size, scaled into pictures of a pool of the same depth. While every
// picture of the pool is held, grabs are skipped. The pointer is never in
// the picture.
//
// A filter that includes applications, or excludes at least one, films
// windows one by one through X Composite: the included applications' windows
// on black, or every window but the excluded applications' over black (a
// desktop-type window is a window like any other). Only windows of the
// screen's depth can be painted. Such a filter fails to start without the
// Composite extension.

#include <memory>

#include "platform/capture_stream.h"

namespace vesk {

// Streams run by the shared capture thread (capture/threaded_capture_stream.h);
// a stop that finds the thread held up by the X server cuts its connection.
class X11CaptureService final : public CaptureService {
 public:
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override;
};

}  // namespace vesk
