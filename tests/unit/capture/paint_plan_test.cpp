// Which windows a filter that picks applications paints, in which order, and
// which part of each lands where in the filmed area.

#include "capture/paint_plan.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// All applications get the same name, so only the process id can tell them apart.
ContentFilter filterOf(ContentFilter::Mode mode, std::vector<std::int32_t> pids) {
  ContentFilter filter;
  filter.mode = mode;
  for (std::int32_t pid : pids) filter.applications.push_back(Application{pid, "app", ""});
  return filter;
}

constexpr auto kIncluding = ContentFilter::Mode::includingApplications;
constexpr auto kExcluding = ContentFilter::Mode::excludingApplications;

// An empty list means different things in the two modes: including nobody still paints, with no
// windows to show, while excluding nobody leaves nothing to hide and needs no painting.
TEST(PaintPlanTest, OnlyFiltersThatPickApplicationsPaintWindows) {
  EXPECT_TRUE(paintsWindows(filterOf(kIncluding, {7})));
  EXPECT_TRUE(paintsWindows(filterOf(kIncluding, {})));
  EXPECT_TRUE(paintsWindows(filterOf(kExcluding, {7})));
  EXPECT_FALSE(paintsWindows(filterOf(kExcluding, {})));
}

// Window 4 has no process id, so it can't match a list: including leaves it out and excluding
// keeps it. The list {20, 10} still gives 1, 2, 3, because the order comes from the stack and not
// from the filter.
TEST(PaintPlanTest, PicksWindowsByProcessKeepingTheStackingOrder) {
  // Bottom to top: 1 (pid 10), 2 (pid 20), 3 (pid 10), 4 (no process known).
  const std::vector<StackedWindow> stack = {{1, {0, 0, 100, 100}, 10},
                                            {2, {50, 50, 100, 100}, 20},
                                            {3, {10, 10, 20, 20}, 10},
                                            {4, {0, 0, 5, 5}, {}}};
  const PixelRect screen{0, 0, 1000, 1000};
  struct Case {
    const char* name;
    ContentFilter filter;
    std::vector<std::uint32_t> painted;
  };
  const Case cases[] = {
      {"including one application", filterOf(kIncluding, {10}), {1, 3}},
      {"including two", filterOf(kIncluding, {20, 10}), {1, 2, 3}},
      {"including nothing shown", filterOf(kIncluding, {99}), {}},
      {"excluding one", filterOf(kExcluding, {10}), {2, 4}},
      {"excluding one not shown", filterOf(kExcluding, {99}), {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> painted;
    for (const PaintStep& step : paintPlan(stack, c.filter, screen).steps)
      painted.push_back(step.window);
    EXPECT_EQ(painted, c.painted);
  }
}

TEST(PaintPlanTest, ClipsEachWindowToTheFilmedArea) {
  const PixelRect area{100, 50, 200, 100};  // right edge 300, bottom 150
  struct Case {
    const char* name;
    PixelRect frame;
    std::optional<PaintStep> step;  // none: left out
  };
  // A step holds the window, the point inside it where reading starts, and the target rectangle
  // relative to the area. The window at 90, 40 begins 10 left of and 10 above the area's corner,
  // so it is read from 10, 10 and its remaining 20 × 10 pixels land at 0, 0. Edges are exclusive:
  // a window starting at x = 300 only touches the area. In the last case x runs from -50 to 150,
  // so 150 columns are skipped and 50 are painted.
  const Case cases[] = {
      {"inside", {120, 60, 50, 40}, PaintStep{1, 0, 0, {20, 10, 50, 40}}},
      {"over the top-left corner", {90, 40, 30, 20}, PaintStep{1, 10, 10, {0, 0, 20, 10}}},
      {"over the bottom-right corner", {280, 140, 50, 50}, PaintStep{1, 0, 0, {180, 90, 20, 10}}},
      {"larger than the area", {0, 0, 1000, 1000}, PaintStep{1, 100, 50, {0, 0, 200, 100}}},
      {"touching the right edge from outside", {300, 60, 10, 10}, std::nullopt},
      {"above", {100, 0, 200, 50}, std::nullopt},
      {"left of the area, partly off the screen", {-50, 60, 140, 10}, std::nullopt},
      {"partly off the screen, into the area",
       {-50, 60, 200, 10},
       PaintStep{1, 150, 0, {0, 10, 50, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one window belongs to an included application, so only its position can leave it out.
    const auto plan = paintPlan({{1, c.frame, 10}}, filterOf(kIncluding, {10}), area);
    if (c.step) {
      ASSERT_EQ(plan.steps.size(), 1u);
      EXPECT_EQ(plan.steps[0], *c.step);
    } else {
      EXPECT_TRUE(plan.steps.empty());
    }
  }
}

}  // namespace
}  // namespace vesk
