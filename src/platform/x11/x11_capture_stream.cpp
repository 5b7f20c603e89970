#include "platform/x11/x11_capture_stream.h"

#include "base/repeating_timer.h"
#include "capture/threaded_capture_stream.h"
#include "platform/x11/x11_capture_session.h"

namespace vesk {
namespace {

// Grabs on absolute deadlines until a stop or a failure.
class X11CaptureLoop final : public CaptureLoop {
 public:
  explicit X11CaptureLoop(std::unique_ptr<X11CaptureSession> session)
      : session_(std::move(session)) {}

  Status run(CaptureContext& context) override {
    X11CaptureSession& session = *session_;
    const auto interval = session.plan().interval;
    auto deadline = std::chrono::steady_clock::now();
    bool first = true;
    for (;;) {
      auto sample = session.next();
      // Content that changes at the capture's own rate may be drawn just after
      // a grab is due, tick after tick: nothing then, two changes at the next
      // tick, and half the pictures lost. A tick that found nothing looks once
      // more a quarter interval later, still well inside its slot.
      if (!first && sample && sample.value() && !sample.value()->pixelBuffer) {
        if (!context.waitUntil(deadline + interval / 4)) return std::nullopt;
        sample = session.next();
      }
      if (!sample) return sample.error();
      if (sample.value()) context.deliver(*sample.value());
      if (first) {
        // The first picture is on its queues: a stop from now on finds it there.
        context.markStarted();
        first = false;
      }
      // The second picture already needs a second segment (the recorder keeps
      // the first): warm for most of each interval, so that it is ready within
      // a tick or two. Warming stops once one segment is spare.
      if (Status failed = session.warmUp(deadline + interval * 3 / 4)) return failed;
      deadline = nextDeadline(deadline, interval, std::chrono::steady_clock::now());
      if (!context.waitUntil(deadline)) return std::nullopt;
    }
  }

  void interrupt() override { session_->cutConnection(); }

 private:
  std::unique_ptr<X11CaptureSession> session_;
};

}  // namespace

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  return makeThreadedStream<X11CaptureLoop>(
      [filter, configuration] { return X11CaptureSession::open(filter, configuration); }, delegate);
}

}  // namespace vesk
