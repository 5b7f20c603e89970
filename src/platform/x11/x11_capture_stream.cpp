#include "platform/x11/x11_capture_stream.h"

#include <pthread.h>

#include "base/repeating_timer.h"
#include "base/thread_latency.h"
#include "platform/x11/x11_capture_session.h"

namespace vesk {
namespace {

Error streamError(std::string message) { return Error{std::move(message)}; }

// How long a stop waits for the capture thread before cutting its connection.
// A thread that is not waiting on the server ends within a tick and a grab
// (milliseconds); one that is still busy after this is held up by the server,
// and a stop needs nothing more from it.
constexpr std::chrono::milliseconds kStopGrace{500};

// The stream whose capture thread this is, on capture threads.
thread_local const X11CaptureStream* capturing = nullptr;

}  // namespace

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  return std::make_unique<X11CaptureStream>(filter, configuration, delegate);
}

X11CaptureStream::X11CaptureStream(ContentFilter filter, StreamConfiguration configuration,
                                   StreamDelegate& delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(delegate) {}

X11CaptureStream::~X11CaptureStream() {
  if (onCaptureThread()) {
    // Destroyed from the delegate's callback: the thread cannot wait for
    // itself, and it touches nothing of the stream once the callback returns.
    thread_.detach();
    return;
  }
  stopCapture();
}

Status X11CaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType,
                                         SerialQueue& queue) {
  std::lock_guard control(control_);
  outputs_.emplace_back(&output, &queue);
  return std::nullopt;
}

Status X11CaptureStream::startCapture() {
  std::lock_guard control(control_);
  if (thread_.joinable()) return streamError("The capture is running already.");
  auto session = X11CaptureSession::open(filter_, configuration_);
  if (!session) return session.error();
  session_ = std::move(session).value();
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    ended_ = false;
    endedWith_.reset();
  }
  std::promise<Status> started;
  auto firstGrab = started.get_future();
  thread_ =
      std::thread([this, session = session_.get(), outputs = outputs_,
                   started = std::move(started)]() mutable { run(*session, outputs, started); });
  pthread_setname_np(thread_.native_handle(), "vesk.capture");
  if (Status failed = firstGrab.get()) {
    thread_.join();
    session_.reset();
    return failed;
  }
  return std::nullopt;
}

Status X11CaptureStream::stopCapture() {
  if (onCaptureThread()) {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    return endedWith_;
  }
  std::lock_guard control(control_);
  if (!thread_.joinable()) return streamError("The capture is not running.");
  {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
    if (!wake_.wait_for(lock, kStopGrace, [this] { return ended_; })) session_->cutConnection();
  }
  thread_.join();
  session_.reset();
  std::lock_guard lock(mutex_);
  return std::exchange(endedWith_, std::nullopt);
}

bool X11CaptureStream::onCaptureThread() const { return capturing == this; }

void X11CaptureStream::run(X11CaptureSession& session, const Outputs& outputs,
                           std::promise<Status>& started) {
  capturing = this;
  requestShortTimeSlice();
  if (Status failed = capture(session, outputs, started)) {
    endByItself(*failed);
  } else {
    markEnded();
  }
}

Status X11CaptureStream::capture(X11CaptureSession& session, const Outputs& outputs,
                                 std::promise<Status>& started) {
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
      if (!waitUntil(deadline + interval / 4)) return std::nullopt;
      sample = session.next();
    }
    if (!sample) {
      if (!first) return sample.error();
      started.set_value(sample.error());
      return std::nullopt;
    }
    if (sample.value()) {
      for (const auto& [output, queue] : outputs) {
        queue->async([output, buffer = *sample.value()] {
          output->streamDidOutputSampleBuffer(buffer, StreamOutputType::screen);
        });
      }
    }
    if (first) {
      // The first picture is on its queues: a stop from now on finds it there.
      started.set_value(std::nullopt);
      first = false;
    }
    // The second picture already needs a second segment (the recorder keeps
    // the first): warm for most of each interval, so that it is ready within
    // a tick or two. Warming stops once one segment is spare.
    if (Status failed = session.warmUp(deadline + interval * 3 / 4)) return failed;
    deadline = nextDeadline(deadline, interval, std::chrono::steady_clock::now());
    if (!waitUntil(deadline)) return std::nullopt;
  }
}

void X11CaptureStream::markEnded() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  wake_.notify_all();
}

bool X11CaptureStream::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopRequested_; });
}

void X11CaptureStream::endByItself(const Error& error) {
  StreamDelegate& delegate = delegate_;
  {
    std::lock_guard lock(mutex_);
    endedWith_ = error;
    ended_ = true;
    wake_.notify_all();
    // A stop on its way reports the error; the delegate hears only of ends nobody asked for.
    if (stopRequested_) return;
  }
  // The last thing this thread does: the stream may be gone once it returns.
  delegate.streamDidStopWithError(error);
}

}  // namespace vesk
