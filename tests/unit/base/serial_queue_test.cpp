/*
 * Checks that SerialQueue runs its work on its own thread, in the order queued or, for timed work,
 * by deadline. Results kept in plain variables are handed over through sync, which returns only
 * after its block and the work queued before it have run.
 */
#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
  SerialQueue queue("test.capture.frames");
  std::vector<int> order;  // confined to the queue
  std::atomic<bool> wrongThread = false;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      if (!queue.isCurrent()) wrongThread = true;
      order.push_back(i);
    });
  }
  std::vector<int> seen;
  // Copied on the queue, since order may only be touched there.
  queue.sync([&] { seen = order; });
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_FALSE(wrongThread);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, SyncWaitsForTheBlockAndWorkAlreadyQueued) {
  SerialQueue queue("test.capture.input");
  int value = 0;
  queue.async([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = 1;
  });
  // Gives 10 only if it runs after the slow block; run first, it would leave 0 and the final value
  // would be 1.
  queue.sync([&] { value *= 10; });
  EXPECT_EQ(value, 10);
}

TEST(SerialQueueTest, TimedWorkRunsInDeadlineOrderNeverBeforeItsDeadline) {
  SerialQueue queue("test.capture.input");
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> order;  // confined to the queue
  std::atomic<bool> early = false;
  std::promise<void> last;
  for (int ms : {30, 10, 20}) {
    const auto deadline = start + std::chrono::milliseconds(ms);
    queue.asyncAt(deadline, [&, ms, deadline] {
      if (std::chrono::steady_clock::now() < deadline) early = true;
      order.push_back(ms);
      // The 30 ms item is queued first but due last, so its promise marks the end of all three.
      if (ms == 30) last.set_value();
    });
  }
  last.get_future().wait();
  std::vector<int> seen;
  queue.sync([&] { seen = order; });
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
  EXPECT_FALSE(early);
}

TEST(SerialQueueTest, TimedWorkNotYetDueIsDroppedWhenTheQueueCloses) {
  std::atomic<bool> ran = false;
  const auto start = std::chrono::steady_clock::now();
  {
    SerialQueue queue("test.capture.input");
    queue.asyncAt(start + std::chrono::seconds(60), [&] { ran = true; });
    queue.sync([] {});
  }
  EXPECT_FALSE(ran);
  // Far below the 60 seconds of the deadline: closing the queue must not wait for the item.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadFailsLoudly) {
  EXPECT_DEATH(
      {
        SerialQueue queue("test.self");
        queue.sync([&] { queue.sync([] {}); });
      },
      "");
}

}  // namespace
}  // namespace vesk
