#pragma once
// A capture stream: films what a content filter selects, at most `fps`
// pictures a second, into BGRA pictures of exactly the configured size, and
// hands them to a sink on a serial queue.

#include <memory>

#include "base/error.h"
#include "base/serial_queue.h"
#include "platform/content_filter.h"
#include "platform/picture.h"

namespace vesk {

// Where a capture stream's pictures go.
class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // On the queue given to start, in time order.
  virtual void receive(const ScreenUpdate& update) = 0;
  // Once, on a thread of the capture's own, when the capture stopped by itself
  // (the display went away); never for a stop that was asked for.
  virtual void captureEnded(const Error& error) = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Starts filming into `sink` on `queue`, which must outlive the stream, and
  // returns once the first picture is on the queue, or with the error that
  // kept the capture from starting.
  virtual Status start(PictureSink& sink, SerialQueue& queue) = 0;
  // Stops filming; when it returns no further update will be queued.
  // Stopping a stream that already ended by itself reports that error.
  virtual Status stop() = 0;
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // A stream for the filter and configuration.
  virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration) = 0;
};

}  // namespace vesk
