#include "capture/threaded_capture_stream.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A loop that runs the script a test gives it on the capture thread.
class ScriptedLoop final : public CaptureLoop {
 public:
  using Script = std::function<Status(CaptureContext&)>;
  ScriptedLoop(Script script, std::atomic<int>* interrupts)
      : script_(std::move(script)), interrupts_(interrupts) {}
  Status run(CaptureContext& context) override { return script_(context); }
  void interrupt() override { ++*interrupts_; }

 private:
  Script script_;
  std::atomic<int>* interrupts_;
};

struct Output final : StreamOutput {
  std::mutex mutex;
  std::vector<double> times;
  void streamDidOutputSampleBuffer(const SampleBuffer& sample, StreamOutputType) override {
    std::lock_guard lock(mutex);
    times.push_back(sample.presentationTime);
  }
};

struct Delegate final : StreamDelegate {
  std::mutex mutex;
  std::vector<std::string> errors;
  void streamDidStopWithError(const Error& error) override {
    std::lock_guard lock(mutex);
    errors.push_back(error.message);
  }
};

SampleBuffer at(double t) {
  SampleBuffer sample;
  sample.presentationTime = t;
  return sample;
}

// Waits on the wake descriptor as poll-based loops do.
bool waitForStop(CaptureContext& context) {
  pollfd fd{context.wakeFd(), POLLIN, 0};
  return ::poll(&fd, 1, 5000) == 1;
}

struct Fixture {
  SerialQueue queue{"test.output"};
  Output output;
  Delegate delegate;
  std::atomic<int> interrupts{0};
  std::atomic<int> opened{0};

  std::unique_ptr<ThreadedCaptureStream> stream(ScriptedLoop::Script script) {
    auto s = std::make_unique<ThreadedCaptureStream>(
        [this, script]() -> Result<std::unique_ptr<CaptureLoop>> {
          ++opened;
          return std::unique_ptr<CaptureLoop>(std::make_unique<ScriptedLoop>(script, &interrupts));
        },
        delegate);
    EXPECT_EQ(s->addStreamOutput(output, StreamOutputType::screen, queue), std::nullopt);
    return s;
  }
  std::vector<double> delivered() {
    queue.sync([] {});
    std::lock_guard lock(output.mutex);
    return output.times;
  }
};

TEST(ThreadedCaptureStreamTest, StartReturnsAtTheFirstPictureAndStopWakesThePollingLoop) {
  Fixture f;
  auto stream = f.stream([](CaptureContext& context) -> Status {
    context.deliver(at(1));
    context.markStarted();
    context.deliver(at(2));
    EXPECT_TRUE(waitForStop(context));
    EXPECT_TRUE(context.stopRequested());
    return std::nullopt;
  });
  ASSERT_EQ(stream->startCapture(), std::nullopt);
  EXPECT_EQ(stream->startCapture()->message, "The capture is running already.");
  EXPECT_EQ(stream->stopCapture(), std::nullopt);
  EXPECT_EQ(f.delivered(), (std::vector<double>{1, 2}));
  EXPECT_EQ(f.interrupts, 0);
  EXPECT_TRUE(f.delegate.errors.empty());
  EXPECT_EQ(stream->stopCapture()->message, "The capture is not running.");
  // A second run opens a new loop and finds the wake descriptor drained.
  ASSERT_EQ(stream->startCapture(), std::nullopt);
  EXPECT_EQ(stream->stopCapture(), std::nullopt);
  EXPECT_EQ(f.opened, 2);
}

TEST(ThreadedCaptureStreamTest, EndsBeforeTheFirstPictureFailTheStart) {
  struct Case {
    const char* what;
    ScriptedLoop::Script script;
    std::string message;
  };
  const Case cases[] = {
      {"the loop fails", [](CaptureContext&) -> Status { return Error{"no server"}; }, "no server"},
      {"the loop returns without a picture", [](CaptureContext&) -> Status { return std::nullopt; },
       "The capture was stopped before it started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    auto stream = f.stream(c.script);
    Status started = stream->startCapture();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->message, c.message);
    EXPECT_EQ(stream->stopCapture()->message, "The capture is not running.");
    EXPECT_TRUE(f.delegate.errors.empty());
  }
  Fixture f;
  ThreadedCaptureStream refused(
      []() -> Result<std::unique_ptr<CaptureLoop>> { return Error{"cannot open"}; }, f.delegate);
  EXPECT_EQ(refused.startCapture()->message, "cannot open");
}

TEST(ThreadedCaptureStreamTest, AnEndByItselfReachesTheDelegateOnceAndTheNextStop) {
  Fixture f;
  auto stream = f.stream([](CaptureContext& context) -> Status {
    context.markStarted();
    return Error{"the display went away"};
  });
  ASSERT_EQ(stream->startCapture(), std::nullopt);
  for (int i = 0; i < 500 &&
                  [&] {
                    std::lock_guard lock(f.delegate.mutex);
                    return f.delegate.errors.empty();
                  }();
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(f.delegate.errors, (std::vector<std::string>{"the display went away"}));
  Status stopped = stream->stopCapture();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, "the display went away");
}

TEST(ThreadedCaptureStreamTest, AStopInterruptsALoopHeldUpPastTheGrace) {
  Fixture f;
  auto stream = f.stream([&f](CaptureContext& context) -> Status {
    context.markStarted();
    // Held up, as by a server that stopped answering, until interrupted.
    while (f.interrupts == 0) std::this_thread::sleep_for(5ms);
    return Error{"cut"};
  });
  ASSERT_EQ(stream->startCapture(), std::nullopt);
  const auto before = std::chrono::steady_clock::now();
  Status stopped = stream->stopCapture();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(f.interrupts, 1);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, "cut");
  EXPECT_GE(took, 400ms);
  EXPECT_TRUE(f.delegate.errors.empty());  // a stop on its way: the delegate hears nothing
}

TEST(ThreadedCaptureStreamTest, WaitUntilReturnsFalseOnceAStopIsRequested) {
  Fixture f;
  std::atomic<int> ticks{0};
  auto stream = f.stream([&ticks](CaptureContext& context) -> Status {
    context.markStarted();
    while (context.waitUntil(std::chrono::steady_clock::now() + 2ms)) ++ticks;
    return std::nullopt;
  });
  ASSERT_EQ(stream->startCapture(), std::nullopt);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stream->stopCapture(), std::nullopt);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(f.interrupts, 0);
}

}  // namespace
}  // namespace vesk
