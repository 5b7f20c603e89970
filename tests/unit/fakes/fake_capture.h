#pragma once
// A capture service whose streams record what they were asked and answer as
// a test tells them to. Tests deliver updates through deliver().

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
  PictureSink* sink = nullptr;
  SerialQueue* queue = nullptr;
  int startCalls = 0;
  int stopCalls = 0;
  std::vector<std::string>* calls = nullptr;  // a shared log of call names, when set

  void note(const char* what) {
    if (calls) calls->push_back(what);
  }
  // Delivers one update on the sink's queue, as the capture does.
  void deliver(const ScreenUpdate& update) {
    queue->sync([&] { sink->receive(update); });
  }
};

class FakeCaptureStream final : public CaptureStream {
 public:
  FakeCaptureStream(FakeCaptureLog& log, Status startFailure, const std::function<void()>& onStop)
      : log_(log), startFailure_(std::move(startFailure)), onStop_(onStop) {}

  Status start(PictureSink& sink, SerialQueue& queue) override {
    ++log_.startCalls;
    log_.note("start");
    log_.sink = &sink;
    log_.queue = &queue;
    return startFailure_;
  }
  Status stop() override {
    ++log_.stopCalls;
    log_.note("stop");
    if (onStop_) onStop_();
    return Error{"the stream had failed already"};  // finishing must not care
  }

 private:
  FakeCaptureLog& log_;
  Status startFailure_;
  const std::function<void()>& onStop_;  // the service's, as set when the stream stops
};

class FakeCaptureService final : public CaptureService {
 public:
  FakeCaptureLog log;
  Status startFailure;
  std::function<void()> onStop;  // runs inside stop

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override {
    log.note("makeStream");
    log.filter = filter;
    log.configuration = configuration;
    return std::make_unique<FakeCaptureStream>(log, startFailure, onStop);
  }
};

}  // namespace vesk
