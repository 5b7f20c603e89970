#pragma once
// A capture service whose streams record what they were asked and answer as
// a test tells them to. Tests deliver sample buffers through deliver().

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_stream.h"

namespace vesk {

struct FakeCaptureLog {
  std::optional<ContentFilter> filter;
  std::optional<StreamConfiguration> configuration;
  StreamOutput* output = nullptr;
  StreamDelegate* delegate = nullptr;
  SerialQueue* queue = nullptr;
  std::optional<StreamOutputType> outputType;
  int startCalls = 0;
  int stopCalls = 0;
  std::vector<std::string>* calls = nullptr;  // a shared log of call names, when set

  void note(const char* what) {
    if (calls) calls->push_back(what);
  }
  // Delivers one sample buffer on the output queue, as the capture does.
  void deliver(const SampleBuffer& sample) {
    queue->sync([&] { output->streamDidOutputSampleBuffer(sample, StreamOutputType::screen); });
  }
};

class FakeCaptureStream final : public CaptureStream {
 public:
  FakeCaptureStream(FakeCaptureLog& log, Status addFailure, Status startFailure,
                    const std::function<void()>& onStop)
      : log_(log),
        addFailure_(std::move(addFailure)),
        startFailure_(std::move(startFailure)),
        onStop_(onStop) {}

  Status addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override {
    log_.note("addStreamOutput");
    if (addFailure_) return addFailure_;
    log_.output = &output;
    log_.outputType = type;
    log_.queue = &queue;
    return std::nullopt;
  }
  Status startCapture() override {
    ++log_.startCalls;
    log_.note("startCapture");
    return startFailure_;
  }
  Status stopCapture() override {
    ++log_.stopCalls;
    log_.note("stopCapture");
    if (onStop_) onStop_();
    return Error{"the stream had failed already"};  // finishing must not care
  }

 private:
  FakeCaptureLog& log_;
  Status addFailure_;
  Status startFailure_;
  const std::function<void()>& onStop_;  // the service's, as set when the stream stops
};

class FakeCaptureService final : public CaptureService {
 public:
  FakeCaptureLog log;
  Status addFailure;
  Status startFailure;
  std::function<void()> onStop;  // runs inside stopCapture

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override {
    log.note("makeStream");
    log.filter = filter;
    log.configuration = configuration;
    log.delegate = &delegate;
    return std::make_unique<FakeCaptureStream>(log, addFailure, startFailure, onStop);
  }
};

}  // namespace vesk
