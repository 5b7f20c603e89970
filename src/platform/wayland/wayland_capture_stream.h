#pragma once
// Capture streams on wlroots compositors (wlr-screencopy). Each running
// stream has its own connection and a capture thread that asks for one
// picture per minimum frame interval at most, on absolute deadlines of the
// host clock. After the first picture the compositor copies only once
// something on the output changed, so a still screen delivers nothing and
// the recorder repeats the last picture into the slots between. A display
// is filmed whole; a window capture (a filter that names a window) films the
// window's region of the composited output, whatever lies on top of it, and
// moves the region with the window (looked up in sway's tree after each
// picture). Pictures are shared-memory buffers of a pool of queueDepth lent
// without a copy, or, when the output is turned or the copied size is not the
// picture size, turned upright or scaled into pictures of a pool. The
// pointer is never in the picture.
//
// Filters that leave applications out, or show only some without naming a
// window, fail to start: the compositor gives only the composited screen.

#include <memory>

#include "platform/capture_stream.h"

namespace vesk {

// Streams run by the shared capture thread (capture/threaded_capture_stream.h).
class WaylandCaptureService final : public CaptureService {
 public:
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override;
};

}  // namespace vesk
