/*
 * Drives the threaded stream with capture loops scripted by the tests. start() opens a loop, runs
 * it on the capture thread and returns once the loop delivers a picture or marks itself started,
 * or with an error if it ends or times out before that. Updates reach the sink through a serial
 * queue. stop() wakes the loop through a descriptor, interrupts it if it does not end in time, and
 * returns the error the loop ended with, if it had one.
 */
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
  std::string producer() const override { return "The test screen"; }
  Status run(CaptureContext& context) override { return script_(context); }
  // Comes from another thread while run() is still going, so the counter is atomic. It belongs to
  // the fixture and can be read after the loop is gone.
  void interrupt() override { ++*interrupts_; }

 private:
  Script script_;
  std::atomic<int>* interrupts_;
};

// Updates and errors arrive on other threads than the test's, so both lists are guarded by the
// mutex.
struct Sink final : PictureSink {
  std::mutex mutex;
  std::vector<double> times;
  std::vector<std::string> errors;
  void receive(const ScreenUpdate& update) override {
    std::lock_guard lock(mutex);
    times.push_back(update.time);
  }
  void captureEnded(const Error& error) override {
    std::lock_guard lock(mutex);
    errors.push_back(error.message);
  }
};

ScreenUpdate at(double t) {
  ScreenUpdate sample;
  sample.time = t;
  return sample;
}

// Waits on the wake descriptor as poll-based loops do.
bool waitForStop(CaptureContext& context) {
  pollfd fd{context.wakeFd(), POLLIN, 0};
  // A timeout gives 0 and a failure -1, so a wake that never comes fails the test after five
  // seconds instead of hanging it.
  return ::poll(&fd, 1, 5000) == 1;
}

struct Fixture {
  Sink sink;
  // Declared after the sink so that it ends first: updates it still holds
  // reach a sink that exists.
  SerialQueue queue{"test.output"};
  std::atomic<int> interrupts{0};
  std::atomic<int> opened{0};

  // The factory lambda keeps a pointer to this fixture, so the fixture has to outlive the stream;
  // the tests declare it first. The script is copied into a new loop at each start.
  std::unique_ptr<ThreadedCaptureStream> stream(
      ScriptedLoop::Script script,
      std::chrono::milliseconds firstPictureTimeout = ThreadedCaptureStream::kFirstPictureTimeout) {
    return std::make_unique<ThreadedCaptureStream>(
        [this, script]() -> Result<std::unique_ptr<CaptureLoop>> {
          ++opened;
          return std::unique_ptr<CaptureLoop>(std::make_unique<ScriptedLoop>(script, &interrupts));
        },
        firstPictureTimeout);
  }
  std::vector<double> delivered() {
    // An empty task run through the queue waits for the updates queued before it, so the list read
    // afterwards is complete.
    queue.sync([] {});
    std::lock_guard lock(sink.mutex);
    return sink.times;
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
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  // A second start is refused and leaves the running capture alone, as the normal stop below
  // shows.
  EXPECT_EQ(stream->start(f.sink, f.queue)->message, "The capture is running already.");
  EXPECT_EQ(stream->stop(), std::nullopt);
  EXPECT_EQ(f.delivered(), (std::vector<double>{1, 2}));
  // The loop left by itself after the wake, so there was no need to interrupt it.
  EXPECT_EQ(f.interrupts, 0);
  EXPECT_TRUE(f.sink.errors.empty());
  EXPECT_EQ(stream->stop()->message, "The capture is not running.");
  // A second run opens a new loop and finds the wake descriptor drained.
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  EXPECT_EQ(stream->stop(), std::nullopt);
  // The refused start in between opened no loop.
  EXPECT_EQ(f.opened, 2);
}

ScreenUpdate pictureAt(double t) {
  ScreenUpdate update = at(t);
  // What matters is that a picture is present. Its pointers are null, as nothing here reads
  // pixels.
  update.picture = std::make_shared<Picture>(Picture{2, 2, 8, nullptr, nullptr});
  return update;
}

// The script never calls markStarted(): the update with a picture does the starting. The earlier
// one without a picture still reaches the sink.
TEST(ThreadedCaptureStreamTest, TheFirstDeliveredPictureStartsTheCapture) {
  Fixture f;
  auto stream = f.stream([](CaptureContext& context) -> Status {
    context.deliver(at(1));  // nothing changed yet: not a start
    context.deliver(pictureAt(2));
    EXPECT_TRUE(waitForStop(context));
    return std::nullopt;
  });
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  EXPECT_EQ(stream->stop(), std::nullopt);
  EXPECT_EQ(f.delivered(), (std::vector<double>{1, 2}));
}

// After the timeout the loop is woken as for a stop. If it then ends with an error of its own,
// start() returns that, since it says more than the general message about a missing picture.
TEST(ThreadedCaptureStreamTest, NoPictureWithinTheTimeoutFailsTheStartAndStopsTheLoop) {
  struct Case {
    const char* what;
    ScriptedLoop::Script script;
    std::string message;
  };
  const Case cases[] = {
      {"the loop waits for a picture that never comes",
       [](CaptureContext& context) -> Status {
         EXPECT_TRUE(waitForStop(context));
         // Too late: start has failed, and the sink takes nothing more.
         context.deliver(pictureAt(1));
         context.markStarted();
         return std::nullopt;
       },
       "The test screen delivered no picture of the screen."},
      {"the loop fails once it is stopped",
       [](CaptureContext& context) -> Status {
         EXPECT_TRUE(waitForStop(context));
         return Error{"the server is gone"};
       },
       "the server is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // The short timeout replaces the default, so the wait for a picture that never comes takes 50
    // ms.
    auto stream = f.stream(c.script, 50ms);
    Status started = stream->start(f.sink, f.queue);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->message, c.message);
    EXPECT_TRUE(f.delivered().empty());
    EXPECT_EQ(f.interrupts, 0);
    // A failed start leaves nothing to stop. The caller has the error from start() already, so the
    // sink is not told as well.
    EXPECT_EQ(stream->stop()->message, "The capture is not running.");
    EXPECT_TRUE(f.sink.errors.empty());
  }
}

// Returning without an error is still a failed start if no picture came, because the caller would
// otherwise wait for updates from a loop that has ended.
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
    Status started = stream->start(f.sink, f.queue);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->message, c.message);
    EXPECT_EQ(stream->stop()->message, "The capture is not running.");
    EXPECT_TRUE(f.sink.errors.empty());
  }
  // When the factory itself fails there is no loop to run, and start() passes its error on
  // unchanged.
  Fixture f;
  ThreadedCaptureStream refused(
      []() -> Result<std::unique_ptr<CaptureLoop>> { return Error{"cannot open"}; });
  EXPECT_EQ(refused.start(f.sink, f.queue)->message, "cannot open");
}

TEST(ThreadedCaptureStreamTest, AnEndByItselfReachesTheSinkOnceAndTheNextStop) {
  Fixture f;
  auto stream = f.stream([](CaptureContext& context) -> Status {
    context.markStarted();
    return Error{"the display went away"};
  });
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  // The error arrives from another thread, so this looks for it every 10 ms, for about five
  // seconds at most, taking the lock anew each time so that the sink can write in between.
  for (int i = 0; i < 500 &&
                  [&] {
                    std::lock_guard lock(f.sink.mutex);
                    return f.sink.errors.empty();
                  }();
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(f.sink.errors, (std::vector<std::string>{"the display went away"}));
  // The run has ended, yet this stop reports why instead of saying that the capture is not
  // running.
  Status stopped = stream->stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, "the display went away");
}

TEST(ThreadedCaptureStreamTest, AStopInterruptsALoopHeldUpPastTheGrace) {
  Fixture f;
  // This script ignores the wake descriptor, so only interrupt() can end it.
  auto stream = f.stream([&f](CaptureContext& context) -> Status {
    context.markStarted();
    // Held up, as by a server that stopped answering, until interrupted.
    while (f.interrupts == 0) std::this_thread::sleep_for(5ms);
    return Error{"cut"};
  });
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  const auto before = std::chrono::steady_clock::now();
  Status stopped = stream->stop();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(f.interrupts, 1);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message, "cut");
  // The lower bound shows that the loop was given time to end by itself before the interrupt.
  EXPECT_GE(took, 400ms);
  EXPECT_TRUE(f.sink.errors.empty());  // a stop on its way: the sink hears nothing
}

TEST(ThreadedCaptureStreamTest, WaitUntilReturnsFalseOnceAStopIsRequested) {
  Fixture f;
  std::atomic<int> ticks{0};
  auto stream = f.stream([&ticks](CaptureContext& context) -> Status {
    context.markStarted();
    while (context.waitUntil(std::chrono::steady_clock::now() + 2ms)) ++ticks;
    return std::nullopt;
  });
  ASSERT_EQ(stream->start(f.sink, f.queue), std::nullopt);
  // Leaves room for several waits of 2 ms, but only one tick is required below, so a slow machine
  // does not fail the test.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stream->stop(), std::nullopt);
  EXPECT_GT(ticks, 0);
  // waitUntil() notices the stop by itself, so a loop that only waits through it ends within the
  // grace.
  EXPECT_EQ(f.interrupts, 0);
}

}  // namespace
}  // namespace vesk
