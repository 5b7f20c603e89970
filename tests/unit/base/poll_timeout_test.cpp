#include "base/poll_timeout.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk {
namespace {

using std::chrono::steady_clock;

TEST(PollTimeoutTest, RoundsUpStopsAtZeroAndWaitsForeverWithoutADeadline) {
  EXPECT_EQ(pollTimeout(steady_clock::time_point::max()), -1);
  EXPECT_EQ(pollTimeout(steady_clock::now() - std::chrono::seconds(1)), 0);
  EXPECT_EQ(pollTimeout(steady_clock::now() + std::chrono::hours(24 * 365)),
            std::numeric_limits<int>::max());
  // A deadline less than a millisecond ahead is waited for, not taken as
  // passed; a later one to within a millisecond.
  for (const auto ahead : {std::chrono::microseconds(900), std::chrono::microseconds(1'500'000)}) {
    const auto deadline = steady_clock::now() + ahead;
    const int timeout = pollTimeout(deadline);
    const auto leftAfter =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    EXPECT_GE(timeout, std::max<std::int64_t>(leftAfter, 0)) << ahead.count();
    EXPECT_LE(timeout, std::chrono::ceil<std::chrono::milliseconds>(ahead).count());
    if (leftAfter > 0) {
      EXPECT_GT(timeout, 0);
    }
  }
}

}  // namespace
}  // namespace vesk
