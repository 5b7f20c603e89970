/*
 * Wraps WaylandCaptureSession::open in a function for the threaded stream, which keeps its own
 * copies of filter and configuration so that it never depends on the caller's objects.
 */
#include "platform/wayland/wayland_capture_stream.h"

#include "capture/threaded_capture_stream.h"
#include "platform/wayland/wayland_capture_session.h"

namespace vesk {

std::unique_ptr<CaptureStream> WaylandCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration) {
  return makeThreadedStream(
      [filter, configuration] { return WaylandCaptureSession::open(filter, configuration); });
}

}  // namespace vesk
