/*
 * Checks that a serial queue runs its blocks one at a time, in order and on its own thread, and
 * that sync waits its turn behind them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/serial_queue.h"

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
  // Copying on the queue comes after all 1000 blocks and keeps order confined to one thread.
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
  // Running ahead of the sleeping block would multiply 0 and miss the expected 10.
  queue.sync([&] { value *= 10; });
  EXPECT_EQ(value, 10);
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
