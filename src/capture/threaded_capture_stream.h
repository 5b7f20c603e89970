#pragma once
// The life of a capture stream that films on a thread of its own, shared by
// the backends: start and stop, the capture thread, waking it for a stop, and
// ending by itself with an error that the sink hears of. What is filmed
// and how is the backend's CaptureLoop; this only runs it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/capture_stream.h"

namespace vesk {

// What a capture loop may ask of the stream that runs it, on the capture thread.
class CaptureContext {
 public:
  virtual ~CaptureContext() = default;
  virtual bool stopRequested() = 0;
  // Sleeps until deadline; false at once when a stop was requested.
  virtual bool waitUntil(std::chrono::steady_clock::time_point deadline) = 0;
  // A descriptor that becomes readable once a stop was requested, for loops
  // that wait in poll() on descriptors of their own.
  virtual int wakeFd() const = 0;
  // Queues the update for the sink on its queue. The first one with a
  // picture marks the capture started.
  virtual void deliver(const ScreenUpdate& update) = 0;
  // Marks the capture started without a picture, for loops whose first look
  // may find nothing to show: start returns. Once only.
  virtual void markStarted() = 0;
};

// One backend's capture, from its first picture to a stop or a failure.
class CaptureLoop {
 public:
  virtual ~CaptureLoop() = default;
  // Who sends the pictures, for messages: "GNOME's compositor".
  virtual std::string producer() const = 0;
  // Runs on the capture thread until a stop is requested (then returns
  // nothing) or the capture fails (the error). Before markStarted() an error
  // is why the capture could not start.
  virtual Status run(CaptureContext& context) = 0;
  // Called on the stopping thread when the capture thread has not ended
  // within the stop grace: it is held up by the server, and must fail at once
  // instead of waiting on it.
  virtual void interrupt() {}
};

class ThreadedCaptureStream final : public CaptureStream, private CaptureContext {
 public:
  // Opens the loop of one run of the stream, on the thread that starts it; its
  // error is start's.
  using Opener = std::function<Result<std::unique_ptr<CaptureLoop>>()>;

  // A capture that has not started this long after its loop opened is not
  // going to: the producer was asked for a picture and sent none.
  static constexpr std::chrono::milliseconds kFirstPictureTimeout{5000};

  explicit ThreadedCaptureStream(
      Opener open, std::chrono::milliseconds firstPictureTimeout = kFirstPictureTimeout);
  // Stops a running capture; pictures still held elsewhere stay valid.
  ~ThreadedCaptureStream() override;
  ThreadedCaptureStream(const ThreadedCaptureStream&) = delete;
  ThreadedCaptureStream& operator=(const ThreadedCaptureStream&) = delete;

  // Fails, with nothing left running, when the loop cannot open, ends before
  // its first picture, or brings none within the first-picture timeout.
  Status start(PictureSink& sink, SerialQueue& queue) override;
  // May also be called from the sink's captureEnded; the capture thread then
  // ends once that returns. A capture thread still busy after a short
  // grace is interrupted (CaptureLoop::interrupt), so a stop never waits on a
  // server that stopped answering.
  Status stop() override;

 private:
  void run(CaptureLoop& loop);
  // Asks the capture thread to end, interrupts it past the stop grace, joins it.
  void endThread();
  void endByItself(const Error& error);
  bool onCaptureThread() const;

  // CaptureContext, for the loop on the capture thread.
  bool stopRequested() override;
  bool waitUntil(std::chrono::steady_clock::time_point deadline) override;
  int wakeFd() const override { return wakeFd_.get(); }
  void deliver(const ScreenUpdate& update) override;
  void markStarted() override;

  const Opener open_;
  const std::chrono::milliseconds firstPictureTimeout_;
  UniqueFd wakeFd_;  // an eventfd: readable once a stop was requested

  std::mutex control_;  // one start or stop at a time
  std::unique_ptr<CaptureLoop> loop_;
  std::thread thread_;
  // Of the run on the capture thread, which alone touches them.
  PictureSink* sink_ = nullptr;
  SerialQueue* queue_ = nullptr;

  std::mutex mutex_;  // the capture thread's exchanges with the callers
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::promise<Status>* starting_ = nullptr;  // until the run started or ended
  bool gaveUp_ = false;                       // start waited past the first-picture timeout
  bool ended_ = false;                        // the capture thread is done with the loop
  std::optional<Error> endedWith_;            // how the capture ended by itself
};

// The capture service of a backend whose streams each run on a capture
// thread: every run films with the loop the backend opens for the stream's
// filter and configuration.
class LoopCaptureService final : public CaptureService {
 public:
  using OpenLoop = std::function<Result<std::unique_ptr<CaptureLoop>>(const ContentFilter&,
                                                                      const StreamConfiguration&)>;
  explicit LoopCaptureService(OpenLoop open) : open_(std::move(open)) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override {
    return std::make_unique<ThreadedCaptureStream>(
        [open = open_, filter, configuration] { return open(filter, configuration); });
  }

 private:
  const OpenLoop open_;
};

// A LoopCaptureService over `open(filter, configuration)`, which returns a
// Result of a unique_ptr to the backend's own CaptureLoop type.
template <class Open>
std::unique_ptr<CaptureService> makeLoopCaptureService(Open open) {
  return std::make_unique<LoopCaptureService>(
      [open = std::move(open)](
          const ContentFilter& filter,
          const StreamConfiguration& configuration) -> Result<std::unique_ptr<CaptureLoop>> {
        auto loop = open(filter, configuration);
        if (!loop) return loop.error();
        return std::unique_ptr<CaptureLoop>(std::move(loop).value());
      });
}

}  // namespace vesk
