#include "capture/threaded_capture_stream.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/thread_latency.h"

namespace vesk {
namespace {

// How long a stop waits for the capture thread before interrupting it. A
// thread that is not waiting on a server ends within a tick and a picture
// (milliseconds); one that is still busy after this is held up by the server,
// and a stop needs nothing more from it.
constexpr std::chrono::milliseconds kStopGrace{500};

// The stream whose capture thread this is, on capture threads.
thread_local const ThreadedCaptureStream* capturing = nullptr;

}  // namespace

ThreadedCaptureStream::ThreadedCaptureStream(Opener open)
    : open_(std::move(open)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadedCaptureStream::~ThreadedCaptureStream() {
  if (onCaptureThread()) {
    // Destroyed from the sink's captureEnded: the thread cannot wait for
    // itself, and it touches nothing of the stream once the callback returns.
    thread_.detach();
    return;
  }
  stop();
}

Status ThreadedCaptureStream::start(PictureSink& sink, SerialQueue& queue) {
  std::lock_guard control(control_);
  if (thread_.joinable()) return Error{"The capture is running already."};
  if (!wakeFd_.valid()) {
    return Error{std::string("The capture cannot be woken: ") + std::strerror(errno)};
  }
  auto loop = open_();
  if (!loop) return loop.error();
  loop_ = std::move(loop).value();
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    ended_ = false;
    endedWith_.reset();
    std::uint64_t drained = 0;
    while (::read(wakeFd_.get(), &drained, sizeof drained) > 0) {
    }
  }
  sink_ = &sink;
  queue_ = &queue;
  std::promise<Status> started;
  auto first = started.get_future();
  thread_ = std::thread(
      [this, loop = loop_.get(), started = std::move(started)]() mutable { run(*loop, started); });
  pthread_setname_np(thread_.native_handle(), "vesk.capture");
  if (Status failed = first.get()) {
    thread_.join();
    loop_.reset();
    return failed;
  }
  return std::nullopt;
}

Status ThreadedCaptureStream::stop() {
  if (onCaptureThread()) {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    return endedWith_;
  }
  std::lock_guard control(control_);
  if (!thread_.joinable()) return Error{"The capture is not running."};
  {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
    if (!wake_.wait_for(lock, kStopGrace, [this] { return ended_; })) loop_->interrupt();
  }
  thread_.join();
  loop_.reset();
  std::lock_guard lock(mutex_);
  return std::exchange(endedWith_, std::nullopt);
}

bool ThreadedCaptureStream::onCaptureThread() const { return capturing == this; }

void ThreadedCaptureStream::run(CaptureLoop& loop, std::promise<Status>& started) {
  capturing = this;
  started_ = &started;
  requestShortTimeSlice();
  Status failed = loop.run(*this);
  if (started_) {
    // Ended before its first picture: that is why start fails.
    started.set_value(failed ? *failed : Error{"The capture was stopped before it started."});
  } else if (failed) {
    return endByItself(*failed);
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  wake_.notify_all();
}

bool ThreadedCaptureStream::stopRequested() {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

bool ThreadedCaptureStream::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopRequested_; });
}

void ThreadedCaptureStream::deliver(const ScreenUpdate& update) {
  queue_->async([sink = sink_, update] { sink->receive(update); });
}

void ThreadedCaptureStream::markStarted() {
  if (!started_) return;
  started_->set_value(std::nullopt);
  started_ = nullptr;
}

void ThreadedCaptureStream::endByItself(const Error& error) {
  PictureSink& sink = *sink_;
  {
    std::lock_guard lock(mutex_);
    endedWith_ = error;
    ended_ = true;
    wake_.notify_all();
    // A stop on its way reports the error; the sink hears only of ends nobody asked for.
    if (stopRequested_) return;
  }
  // The last thing this thread does: the stream may be gone once it returns.
  sink.captureEnded(error);
}

}  // namespace vesk
