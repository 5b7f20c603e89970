/*
 * Makes streams whose session is opened by a closure with its own copies of the inputs, so the
 * caller's references need not outlive makeStream().
 */
#include "platform/gnome/gnome_capture_stream.h"

#include "capture/threaded_capture_stream.h"
#include "platform/gnome/gnome_capture_session.h"

namespace vesk {

std::unique_ptr<CaptureStream> GnomeCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration) {
  return makeThreadedStream([filter, configuration, cursor = cursor_] {
    return GnomeCaptureSession::open(filter, configuration, cursor);
  });
}

}  // namespace vesk
