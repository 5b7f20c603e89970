#include "platform/wayland/wayland_capture_stream.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/repeating_timer.h"
#include "base/thread_latency.h"
#include "platform/wayland/wayland_capture_session.h"

namespace vesk {
namespace {

// The first picture is copied at the output's next refresh; a compositor
// that gives none within this time is not going to.
constexpr auto kFirstPictureTimeout = std::chrono::seconds(5);

thread_local const WaylandCaptureStream* capturing = nullptr;

}  // namespace

std::unique_ptr<CaptureStream> WaylandCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  return std::make_unique<WaylandCaptureStream>(filter, configuration, delegate);
}

WaylandCaptureStream::WaylandCaptureStream(ContentFilter filter, StreamConfiguration configuration,
                                           StreamDelegate& delegate)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(delegate),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaylandCaptureStream::~WaylandCaptureStream() {
  if (onCaptureThread()) {
    // Destroyed from the delegate's callback: the thread cannot wait for itself.
    thread_.detach();
    return;
  }
  stopCapture();
}

Status WaylandCaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType,
                                             SerialQueue& queue) {
  std::lock_guard control(control_);
  outputs_.emplace_back(&output, &queue);
  return std::nullopt;
}

Status WaylandCaptureStream::startCapture() {
  std::lock_guard control(control_);
  if (thread_.joinable()) return Error{"The capture is running already."};
  if (!wake_.valid())
    return Error{std::string("The capture cannot be woken: ") + std::strerror(errno)};
  auto session = WaylandCaptureSession::open(filter_, configuration_);
  if (!session) return session.error();
  session_ = std::move(session).value();
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    endedWith_.reset();
    std::uint64_t drained = 0;
    while (::read(wake_.get(), &drained, sizeof drained) > 0) {
    }
  }
  std::promise<Status> started;
  auto first = started.get_future();
  thread_ =
      std::thread([this, session = session_.get(), outputs = outputs_,
                   started = std::move(started)]() mutable { run(*session, outputs, started); });
  pthread_setname_np(thread_.native_handle(), "vesk.capture");
  if (Status failed = first.get()) {
    thread_.join();
    session_.reset();
    return failed;
  }
  return std::nullopt;
}

Status WaylandCaptureStream::stopCapture() {
  if (onCaptureThread()) {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    return endedWith_;
  }
  std::lock_guard control(control_);
  if (!thread_.joinable()) return Error{"The capture is not running."};
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  session_.reset();
  std::lock_guard lock(mutex_);
  return std::exchange(endedWith_, std::nullopt);
}

bool WaylandCaptureStream::onCaptureThread() const { return capturing == this; }

bool WaylandCaptureStream::stopRequested() {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

void WaylandCaptureStream::run(WaylandCaptureSession& session, const Outputs& outputs,
                               std::promise<Status>& started) {
  capturing = this;
  requestShortTimeSlice();
  const auto interval = session.interval();
  const auto firstDeadline = std::chrono::steady_clock::now() + kFirstPictureTimeout;
  auto due = std::chrono::steady_clock::now();  // when the next picture may be asked for
  bool first = true;
  auto fail = [&](const Error& error) {
    if (first) {
      started.set_value(error);
    } else {
      endByItself(error);
    }
  };
  for (;;) {
    if (stopRequested()) {
      if (first) started.set_value(Error{"The capture was stopped before it started."});
      return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= due && !session.pending()) {
      if (Status failed = session.request()) return fail(*failed);
      // Every picture is still held: look again at the next tick.
      if (!session.pending()) due = nextDeadline(due, interval, now);
    }
    auto until = session.pending() ? std::chrono::steady_clock::time_point::max() : due;
    if (first) until = std::min(until, firstDeadline);
    auto picture = session.wait(until, wake_.get());
    if (!picture) return fail(picture.error());
    if (!picture.value()) {
      if (first && std::chrono::steady_clock::now() >= firstDeadline) {
        return fail(Error{"The compositor delivered no picture of the screen."});
      }
      continue;
    }
    for (const auto& [output, queue] : outputs) {
      queue->async([output, buffer = *picture.value()] {
        output->streamDidOutputSampleBuffer(buffer, StreamOutputType::screen);
      });
    }
    if (first) {
      started.set_value(std::nullopt);
      first = false;
    }
    due = nextDeadline(due, interval, std::chrono::steady_clock::now());
  }
}

void WaylandCaptureStream::endByItself(const Error& error) {
  StreamDelegate& delegate = delegate_;
  {
    std::lock_guard lock(mutex_);
    endedWith_ = error;
    if (stopRequested_) return;
  }
  delegate.streamDidStopWithError(error);
}

}  // namespace vesk
