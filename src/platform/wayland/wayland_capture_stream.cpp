#include "platform/wayland/wayland_capture_stream.h"

#include "base/repeating_timer.h"
#include "capture/threaded_capture_stream.h"
#include "platform/wayland/wayland_capture_session.h"

namespace vesk {
namespace {

// The first picture is copied at the output's next refresh; a compositor
// that gives none within this time is not going to.
constexpr auto kFirstPictureTimeout = std::chrono::seconds(5);

// Asks for a picture once per interval at most and waits for the compositor
// (and for a stop) in poll() on the connection.
class WaylandCaptureLoop final : public CaptureLoop {
 public:
  explicit WaylandCaptureLoop(std::unique_ptr<WaylandCaptureSession> session)
      : session_(std::move(session)) {}

  Status run(CaptureContext& context) override {
    WaylandCaptureSession& session = *session_;
    const auto interval = session.interval();
    const auto firstDeadline = std::chrono::steady_clock::now() + kFirstPictureTimeout;
    auto due = std::chrono::steady_clock::now();  // when the next picture may be asked for
    bool first = true;
    for (;;) {
      if (context.stopRequested()) return std::nullopt;
      auto now = std::chrono::steady_clock::now();
      if (now >= due && !session.pending()) {
        if (Status failed = session.request()) return failed;
        // Every picture is still held: look again at the next tick.
        if (!session.pending()) due = nextDeadline(due, interval, now);
      }
      auto until = session.pending() ? std::chrono::steady_clock::time_point::max() : due;
      if (first) until = std::min(until, firstDeadline);
      auto picture = session.wait(until, context.wakeFd());
      if (!picture) return picture.error();
      if (!picture.value()) {
        if (first && std::chrono::steady_clock::now() >= firstDeadline) {
          return Error{"The compositor delivered no picture of the screen."};
        }
        continue;
      }
      context.deliver(*picture.value());
      if (first) {
        context.markStarted();
        first = false;
      }
      due = nextDeadline(due, interval, std::chrono::steady_clock::now());
    }
  }

 private:
  std::unique_ptr<WaylandCaptureSession> session_;
};

}  // namespace

std::unique_ptr<CaptureStream> WaylandCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  return makeThreadedStream<WaylandCaptureLoop>(
      [filter, configuration] { return WaylandCaptureSession::open(filter, configuration); }, delegate);
}

}  // namespace vesk
