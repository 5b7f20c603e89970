/*
 * Makes streams that open an X11 session through a callback, which copies the filter and
 * configuration so as not to depend on the caller's references.
 */
#include "platform/x11/x11_capture_stream.h"

#include "capture/threaded_capture_stream.h"
#include "platform/x11/x11_capture_session.h"

namespace vesk {

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration) {
  return makeThreadedStream(
      [filter, configuration] { return X11CaptureSession::open(filter, configuration); });
}

}  // namespace vesk
