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

ThreadedCaptureStream::ThreadedCaptureStream(Opener open,
                                             std::chrono::milliseconds firstPictureTimeout)
    : open_(std::move(open)),
      firstPictureTimeout_(firstPictureTimeout),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
  std::promise<Status> started;
  auto first = started.get_future();
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    ended_ = false;
    endedWith_.reset();
    gaveUp_ = false;
    starting_ = &started;
    std::uint64_t drained = 0;
    while (::read(wakeFd_.get(), &drained, sizeof drained) > 0) {
    }
  }
  sink_ = &sink;
  queue_ = &queue;
  thread_ = std::thread([this, loop = loop_.get()] { run(*loop); });
  pthread_setname_np(thread_.native_handle(), "vesk.capture");
  if (first.wait_for(firstPictureTimeout_) == std::future_status::timeout) {
    std::lock_guard lock(mutex_);
    // Not started by now: whatever the thread still delivers is dropped.
    if (starting_) gaveUp_ = true;
  }
  if (gaveUp_) endThread();
  Status failed = first.get();
  if (failed) {
    if (thread_.joinable()) thread_.join();
    loop_.reset();
  }
  return failed;
}

Status ThreadedCaptureStream::stop() {
  if (onCaptureThread()) {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    return endedWith_;
  }
  std::lock_guard control(control_);
  if (!thread_.joinable()) return Error{"The capture is not running."};
  endThread();
  loop_.reset();
  std::lock_guard lock(mutex_);
  return std::exchange(endedWith_, std::nullopt);
}

void ThreadedCaptureStream::endThread() {
  {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
    if (!wake_.wait_for(lock, kStopGrace, [this] { return ended_; })) loop_->interrupt();
  }
  thread_.join();
}

bool ThreadedCaptureStream::onCaptureThread() const { return capturing == this; }

void ThreadedCaptureStream::run(CaptureLoop& loop) {
  capturing = this;
  requestShortTimeSlice();
  Status failed = loop.run(*this);
  std::unique_lock lock(mutex_);
  if (starting_) {
    // Ended before its first picture: that is why start fails.
    if (!failed) {
      failed = gaveUp_ ? Error{loop.producer() + " delivered no picture of the screen."}
                       : Error{"The capture was stopped before it started."};
    }
    std::exchange(starting_, nullptr)->set_value(failed);
  } else if (failed) {
    lock.unlock();
    return endByItself(*failed);
  }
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
  std::lock_guard lock(mutex_);
  if (gaveUp_) return;  // start has failed: the sink takes nothing more
  queue_->async([sink = sink_, update] { sink->receive(update); });
  // The first picture is on its queue before start returns, so a stop from
  // then on finds it there.
  if (update.picture && starting_) std::exchange(starting_, nullptr)->set_value(std::nullopt);
}

void ThreadedCaptureStream::markStarted() {
  std::lock_guard lock(mutex_);
  if (starting_ && !gaveUp_) std::exchange(starting_, nullptr)->set_value(std::nullopt);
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
