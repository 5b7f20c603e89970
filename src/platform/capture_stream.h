#pragma once
// A capture stream: films what a content filter selects, at most one picture
// per minimum frame interval, into BGRA pixel buffers of exactly the
// configured size, and delivers them as sample buffers on a serial queue.

#include <memory>

#include "base/error.h"
#include "base/serial_queue.h"
#include "platform/content_filter.h"
#include "platform/media.h"

namespace vesk {

// Receives the stream's sample buffers, on the queue given to addStreamOutput,
// in presentation-time order.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void streamDidOutputSampleBuffer(const SampleBuffer& sampleBuffer,
                                           StreamOutputType type) = 0;
};

// Hears when the stream ends by itself, on a thread of the stream's own.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // Called once, when capture stopped with an error (the display went away).
  virtual void streamDidStopWithError(const Error& error) = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Delivers sample buffers of the given type to output on queue. The output
  // and the queue must outlive the stream. Fails when the type is not filmed.
  virtual Status addStreamOutput(StreamOutput& output, StreamOutputType type,
                                 SerialQueue& queue) = 0;
  // Starts capturing and returns once the first picture has been handed to
  // the output queue, or with the error that kept the capture from starting.
  virtual Status startCapture() = 0;
  // Stops capturing; when it returns no further sample buffer will be queued.
  // Stopping a stream that already ended by itself reports that error.
  virtual Status stopCapture() = 0;
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // A stream for the filter and configuration; the delegate must outlive it.
  virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    StreamDelegate& delegate) = 0;
};

}  // namespace vesk
