/*
 * Checks from one table that times given in any order come back as ascending groups, split
 * wherever two neighbours lie further apart than the gap.
 */
#include "activity/bursts.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Groups = std::vector<std::vector<double>>;

TEST(BurstsTest, GroupsByTheLargestPauseBetweenNeighbours) {
  struct Case {
    std::vector<double> times;
    double gap;
    Groups expected;
  };
  // Sixty steps of 1000 stay one group at gap 1500: each step counts, not the span of 60000.
  std::vector<double> longRun;
  for (int i = 0; i <= 60; ++i) longRun.push_back(i * 1000.0);
  const std::vector<Case> cases = {
      {{}, 1500, {}},
      {{7}, 1500, {{7}}},
      {{5, 1, 3}, 2, {{1, 3, 5}}},
      {{2, 2, 2}, 0, {{2, 2, 2}}},
      {{0, 1500, 3000}, 1500, {{0, 1500, 3000}}},
      {{0, 1500.1}, 1500, {{0}, {1500.1}}},
      {{0, 300, 700}, 350, {{0, 300}, {700}}},
      {{700, 0, 300}, 350, {{0, 300}, {700}}},
      {longRun, 1500, {longRun}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bursts(c.times, c.gap), c.expected) << "size " << c.times.size() << " gap " << c.gap;
  }
}

}  // namespace
}  // namespace vesk
