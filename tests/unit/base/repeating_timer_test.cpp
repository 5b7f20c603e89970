/*
 * Checks the timer in two layers. nextDeadline is tried as plain arithmetic on made-up times, so
 * drift and overruns need no waiting. RepeatingTimer then runs on a real SerialQueue, where
 * promises hold back the queue or a tick so that cancelling or destroying happens at a chosen
 * moment. Cancelling returns while a tick still runs; destroying waits for it. Ticks run on the
 * queue, so an empty sync lets queued work finish before a test reads the counts.
 */
#include "base/repeating_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vesk {
namespace {

using std::chrono::milliseconds;

TimerClock::time_point at(double ms) {
  return TimerClock::time_point(std::chrono::duration_cast<TimerClock::duration>(
      std::chrono::duration<double, std::milli>(ms)));
}

TEST(NextDeadlineTest, KeepsTheGridAndCollapsesMissedTicksIntoOne) {
  struct Case {
    double now;
    double next;
  };
  // The tick served the grid point 100 ms; the grid runs every 4 ms.
  const Case cases[] = {
      {100.5, 104},    // on time
      {103.999, 104},  // late, but before the next point
      {104, 104},      // finished exactly on the next point: due at once
      {105, 104},      // one point missed: due at once
      {113.5, 112},    // three missed: one tick at once, not three
      {116, 116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "now " << c.now);
    // At 113.5 the points 104, 108 and 112 have passed. The newest of them becomes the deadline,
    // so one tick is due at once and the one after it falls on 116.
    EXPECT_EQ(nextDeadline(at(100), milliseconds(4), at(c.now)), at(c.next));
  }
}

// Runs the timer's schedule with ticks of the given lengths, starting at 0:
// each tick starts at its deadline or, if that has passed, when the last ended.
std::vector<double> tickStarts(const std::vector<double>& tickLengthsMs) {
  std::vector<double> starts;
  TimerClock::time_point deadline = at(0), finished = at(0);
  for (double length : tickLengthsMs) {
    const auto start = std::max(deadline, finished);
    starts.push_back(std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
    finished = start + std::chrono::duration_cast<TimerClock::duration>(
                           std::chrono::duration<double, std::milli>(length));
    deadline = nextDeadline(deadline, milliseconds(4), finished);
  }
  return starts;
}

TEST(NextDeadlineTest, LateTicksDoNotDriftTheSchedule) {
  std::vector<double> lengths;
  // Every length is below the 4 ms period, so each tick ends before the next grid point and must
  // start exactly on it.
  for (int i = 0; i < 2500; ++i) lengths.push_back(0.1 + (i % 39) * 0.1);  // 0.1 to 3.9 ms
  const auto starts = tickStarts(lengths);
  for (std::size_t i = 0; i < starts.size(); ++i) ASSERT_DOUBLE_EQ(starts[i], 4.0 * i) << i;
}

TEST(NextDeadlineTest, AnOverrunGivesOneTickAtOnceThenTheGrid) {
  // The second tick runs from 4 to 17 and passes 8, 12 and 16. The deadline becomes 16, so the
  // third starts at once at 17, and the fourth is back on the grid at 20. The 9 ms tick from 24 to
  // 33 does the same: 33, then 36.
  EXPECT_EQ(tickStarts({1, 13, 1, 1, 9, 1, 1}), (std::vector<double>{0, 4, 17, 20, 24, 33, 36}));
}

// Waits (briefly polling) until pred holds; false after ten seconds.
template <class Pred>
bool eventually(Pred pred) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The counts are atomic because the test thread reads them while the queue's thread writes them.
struct Counter {
  explicit Counter(SerialQueue& queue) : queue(queue) {}
  void tick() {
    if (!queue.isCurrent()) offQueue = true;
    ++ticks;
  }
  SerialQueue& queue;
  std::atomic<int> ticks = 0;
  std::atomic<bool> offQueue = false;
};

TEST(RepeatingTimerTest, TicksOnTheQueueUntilCancelled) {
  // Declared before the timer, so the timer is destroyed first, while its queue still exists.
  SerialQueue queue("test.capture.input");
  auto counter = std::make_shared<Counter>(queue);
  RepeatingTimer timer(queue, milliseconds(4), [counter] { counter->tick(); });
  ASSERT_TRUE(eventually([&] { return counter->ticks >= 5; }));
  timer.cancel();
  // Cancelling does not wait, so a tick may still be running. Once this returns, the count read
  // below is final.
  queue.sync([] {});
  const int seen = counter->ticks;
  std::this_thread::sleep_for(milliseconds(30));
  queue.sync([] {});
  EXPECT_EQ(counter->ticks, seen);
  EXPECT_FALSE(counter->offQueue);
}

TEST(RepeatingTimerTest, ATickWaitingInTheQueueNeverStartsAfterCancel) {
  SerialQueue queue("test.capture.input");
  std::promise<void> release;
  queue.async([done = release.get_future().share()] { done.wait(); });  // the queue is busy
  auto counter = std::make_shared<Counter>(queue);
  RepeatingTimer timer(queue, milliseconds(4),
                       [counter] { counter->tick(); });  // first tick queued
  timer.cancel();
  release.set_value();
  queue.sync([] {});
  EXPECT_EQ(counter->ticks, 0);
}

struct SlowTick {
  void tick() {
    // Only the first tick blocks. A second set_value on the same promise would throw.
    if (++ticks > 1) return;
    entered.set_value();
    mayFinish.wait();
    finished = true;
  }
  std::atomic<int> ticks = 0;
  std::promise<void> entered;
  std::shared_future<void> mayFinish;
  std::atomic<bool> finished = false;
};

TEST(RepeatingTimerTest, ATickRunningAtCancelRunsToItsEnd) {
  SerialQueue queue("test.capture.input");
  std::promise<void> letFinish;
  auto slow = std::make_shared<SlowTick>();
  slow->mayFinish = letFinish.get_future().share();
  auto entered = slow->entered.get_future();
  RepeatingTimer timer(queue, milliseconds(4), [slow] { slow->tick(); });
  entered.wait();
  timer.cancel();  // returns while the tick still runs
  EXPECT_FALSE(slow->finished);
  // Set only after cancel() has returned; a cancel() that waited for the tick would hang this
  // test.
  letFinish.set_value();
  queue.sync([] {});
  EXPECT_TRUE(slow->finished);
  EXPECT_EQ(slow->ticks, 1);
}

TEST(RepeatingTimerTest, DestroyingTheTimerWaitsForATickInFlight) {
  SerialQueue queue("test.capture.input");
  std::promise<void> letFinish;
  auto slow = std::make_shared<SlowTick>();
  slow->mayFinish = letFinish.get_future().share();
  auto entered = slow->entered.get_future();
  auto timer = std::make_unique<RepeatingTimer>(queue, milliseconds(4), [slow] { slow->tick(); });
  entered.wait();
  std::atomic<bool> destroyed = false;
  // Destroying blocks until the tick ends, and this thread has to let the tick finish, so the
  // reset needs a thread of its own.
  std::thread owner([&] {
    timer.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(destroyed);  // the tick still runs: what it uses must stay
  letFinish.set_value();
  owner.join();
  EXPECT_TRUE(slow->finished);
  EXPECT_EQ(slow->ticks, 1);
}

struct SelfCancelling {
  void tick() {
    ++ticks;
    timer->cancel();
  }
  RepeatingTimer* timer = nullptr;
  std::atomic<int> ticks = 0;
};

TEST(RepeatingTimerTest, ATickMayCancelItsOwnTimer) {
  SerialQueue queue("test.capture.input");
  std::promise<void> release;
  queue.async([done = release.get_future().share()] { done.wait(); });  // holds the first tick back
  auto owner = std::make_shared<SelfCancelling>();
  RepeatingTimer timer(queue, milliseconds(4), [owner] { owner->tick(); });
  // The tick reads this pointer. The queue is still held, so no tick can run before it is set.
  owner->timer = &timer;
  release.set_value();
  ASSERT_TRUE(eventually([&] { return owner->ticks >= 1; }));
  std::this_thread::sleep_for(milliseconds(20));
  queue.sync([] {});
  // The tick cancels from the queue's own thread, which must neither deadlock nor let a second
  // tick follow in the 20 ms, five periods, waited above.
  EXPECT_EQ(owner->ticks, 1);
}

TEST(RepeatingTimerTest, DestroyingTheTimerStopsIt) {
  SerialQueue queue("test.capture.input");
  auto counter = std::make_shared<Counter>(queue);
  {
    RepeatingTimer timer(queue, milliseconds(4), [counter] { counter->tick(); });
    ASSERT_TRUE(eventually([&] { return counter->ticks >= 2; }));
  }
  queue.sync([] {});
  const int seen = counter->ticks;
  std::this_thread::sleep_for(milliseconds(20));
  queue.sync([] {});
  EXPECT_EQ(counter->ticks, seen);
}

}  // namespace
}  // namespace vesk
