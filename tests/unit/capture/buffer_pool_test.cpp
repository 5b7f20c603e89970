/*
 * Exercises the pool that lends out numbered slots. A loan is a shared handle that dereferences to
 * its slot's index, and the slot comes back when the last copy of that loan goes, on whichever
 * thread that happens. The pool itself may be gone by then.
 */
#include "capture/buffer_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(BufferPoolTest, LendsEachSlotOnceThenNothingUntilOneComesBack) {
  BufferPool pool(3);
  std::vector<BufferPool::Loan> loans;
  for (std::size_t i = 0; i < 3; ++i) {
    loans.push_back(pool.lend());
    ASSERT_TRUE(loans.back());
    EXPECT_EQ(*loans.back(), i);
  }
  EXPECT_EQ(pool.available(), 0u);
  EXPECT_FALSE(pool.lend());  // a full pool: the grab is skipped

  loans[1].reset();
  EXPECT_EQ(pool.available(), 1u);
  auto again = pool.lend();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1u);
  EXPECT_FALSE(pool.lend());
}

// The capture prepares only the slots a recording has needed so far, plus one.
TEST(BufferPoolTest, CountsTheSlotsEverLentNotThoseLentNow) {
  BufferPool pool(4);
  EXPECT_EQ(pool.used(), 0u);
  // The temporary loan dies at the end of each statement, so slot 0 serves all five rounds and
  // used() stays at 1.
  for (int picture = 0; picture < 5; ++picture) pool.lend();  // each given back at once
  EXPECT_EQ(pool.used(), 1u);
  auto first = pool.lend();
  auto second = pool.lend();
  EXPECT_EQ(pool.used(), 2u);
  first.reset();
  second.reset();
  EXPECT_EQ(pool.used(), 2u);
}

TEST(BufferPoolTest, AHeldPictureKeepsItsSlotWhileAnyCopyLives) {
  BufferPool pool(2);
  auto loan = pool.lend();
  auto lastBuffer = loan;  // the recorder's copy
  auto queued = loan;      // the writer's copy
  loan.reset();
  lastBuffer.reset();
  // Two of the three copies are gone, but queued still holds slot 0, so the pool can only give
  // slot 1 and is then empty.
  auto other = pool.lend();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 1u);
  EXPECT_FALSE(pool.lend());
  queued.reset();
  auto reused = pool.lend();
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, 0u);
}

TEST(BufferPoolTest, ALoanMayOutliveThePoolAndComeBackFromAnotherThread) {
  BufferPool::Loan survivor;
  {
    BufferPool pool(1);
    survivor = pool.lend();
  }
  ASSERT_TRUE(survivor);
  EXPECT_EQ(*survivor, 0u);
  // The pool no longer exists here, so what a loan returns its slot to has to live as long as the
  // loan does.
  std::thread([loan = std::move(survivor)]() mutable { loan.reset(); }).join();

  BufferPool pool(4);
  std::vector<std::thread> holders;
  // No reset is called: the loan goes back when the thread's copy of the lambda is destroyed,
  // which is why the count is read after the joins.
  for (int i = 0; i < 4; ++i) holders.emplace_back([loan = pool.lend()] { EXPECT_TRUE(loan); });
  for (auto& holder : holders) holder.join();
  EXPECT_EQ(pool.available(), 4u);
}

}  // namespace
}  // namespace vesk
