/*
 * Checks how a content filter, a stream configuration and the screen size become a capture plan:
 * the screen area to film, the picture size, the interval between frames and the queue depth. The
 * area is the display's bounds, or a source rectangle moved by the display's origin, cut to both
 * the display and the screen. Bad frame rates and depths are replaced by usable values, while an
 * empty area or an impossible picture size is refused with a message.
 */
#include "capture/capture_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace vesk {
namespace {

ContentFilter displayAt(Rect bounds) {
  ContentFilter filter;
  filter.display.displayID = 7;
  filter.display.bounds = bounds;
  return filter;
}

// Frame rate and depth are ordinary values that a test overwrites when it is about them. Without a
// source the whole display is filmed.
StreamConfiguration configured(int64_t width, int64_t height,
                               std::optional<Rect> source = std::nullopt) {
  StreamConfiguration c;
  c.width = width;
  c.height = height;
  c.fps = 30;
  c.queueDepth = 6;
  c.sourceRect = source;
  return c;
}

TEST(CapturePlanTest, MapsTheDisplayOrItsSourceRectangleToScreenPixels) {
  struct Case {
    const char* name;
    Rect bounds;
    std::optional<Rect> source;
    int screenWidth, screenHeight;
    PixelRect area;
  };
  // Fractions: x runs from 10.5 to 110.7 and becomes 10 to 111, so 101 wide; y runs from 20.25 to
  // 70.75 and becomes 20 to 71, so 51 high. Left of the display: -50 + 1920 = 1870, and 200 wide
  // ends at 2070, so 150 columns remain from 1920 on.
  const Case cases[] = {
      {"whole display", {0, 0, 1920, 1080}, {}, 1920, 1080, {0, 0, 1920, 1080}},
      {"display right of another", {1920, 0, 1920, 1080}, {}, 3840, 1080, {1920, 0, 1920, 1080}},
      {"source is display-local",
       {1920, 0, 1920, 1080},
       Rect{100, 50, 400, 300},
       3840,
       1080,
       {2020, 50, 400, 300}},
      {"fractions round outward",
       {0, 0, 1920, 1080},
       Rect{10.5, 20.25, 100.2, 50.5},
       1920,
       1080,
       {10, 20, 101, 51}},
      {"source past the corner is clipped",
       {0, 0, 1920, 1080},
       Rect{1800, 1000, 400, 300},
       1920,
       1080,
       {1800, 1000, 120, 80}},
      {"source never reaches the neighbour display",
       {0, 0, 1920, 1080},
       Rect{1800, 0, 400, 100},
       3840,
       1080,
       {1800, 0, 120, 100}},
      {"source left of and above the display",
       {1920, 0, 1920, 1080},
       Rect{-50, -20, 200, 100},
       3840,
       1080,
       {1920, 0, 150, 80}},
      {"display beyond the screen is clipped",
       {0, 0, 2000, 1200},
       {},
       1920,
       1080,
       {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture is asked for at exactly the expected area's size, so scales() must be false.
    const int width = c.area.width, height = c.area.height;
    auto plan = capturePlan(displayAt(c.bounds), configured(width, height, c.source), c.screenWidth,
                            c.screenHeight);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    EXPECT_EQ(plan->area, c.area);
    EXPECT_FALSE(plan->scales());
  }
}

// Comparisons with NaN are false, so a rectangle holding one can slip past a plain check for "too
// small"; it has to end in the same refusal as an empty one.
TEST(CapturePlanTest, AnAreaOffTheScreenCannotBeFilmed) {
  const std::optional<Rect> sources[] = {
      Rect{2000, 0, 100, 100},  // right of the display
      Rect{0, 0, 0, 100},       // no width
      Rect{NAN, 0, 100, 100},   // not a number
      Rect{0, NAN, 100, 100},
  };
  for (const auto& source : sources) {
    auto plan =
        capturePlan(displayAt({0, 0, 1920, 1080}), configured(100, 100, source), 1920, 1080);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "The area to film is not on the X screen.");
  }
  auto offScreen =
      capturePlan(displayAt({4000, 0, 1920, 1080}), configured(1920, 1080), 1920, 1080);
  EXPECT_FALSE(offScreen.ok());
}

TEST(CapturePlanTest, ScalesWhenThePictureSizeIsNotTheArea) {
  // The area stays the full display, and only the picture size follows the configuration.
  auto capped = capturePlan(displayAt({0, 0, 5120, 2880}), configured(4046, 2276), 5120, 2880);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->area, (PixelRect{0, 0, 5120, 2880}));
  EXPECT_EQ(capped->width, 4046);
  EXPECT_EQ(capped->height, 2276);
  EXPECT_TRUE(capped->scales());

  // An odd window rounded down to even pixels.
  auto odd = capturePlan(displayAt({0, 0, 1920, 1080}),
                         configured(800, 600, Rect{10, 10, 801, 601}), 1920, 1080);
  // One pixel of difference per side already counts as scaling in the plan, and the area keeps its
  // odd size.
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->area, (PixelRect{10, 10, 801, 601}));
  EXPECT_TRUE(odd->scales());
}

TEST(CapturePlanTest, IntervalFromTheFrameRate) {
  using std::chrono::duration;
  const std::pair<int, double> cases[] = {
      {30, 1.0 / 30}, {120, 1.0 / 120}, {10, 0.1},
      {1, 1.0},       {0, 1.0 / 60},  // unset: as often as a 60 Hz display
      {-5, 1.0 / 60},
  };
  for (const auto& [fps, seconds] : cases) {
    auto configuration = configured(1920, 1080);
    configuration.fps = fps;
    auto plan = capturePlan(displayAt({0, 0, 1920, 1080}), configuration, 1920, 1080);
    ASSERT_TRUE(plan.ok());
    // The tolerance is one nanosecond, since 1/30 s is no whole number of clock ticks.
    EXPECT_NEAR(duration<double>(plan->interval).count(), seconds, 1e-9) << fps;
  }
}

TEST(CapturePlanTest, QueueDepthIsHeldBetweenOneAndEight) {
  // Eight 1920 × 1080 pictures of 4 bytes a pixel take about 66 MB, which is within the 72 MiB
  // budget, so the cut from 20 to 8 comes from the depth limit and not from memory.
  const std::pair<int, int> depths[] = {{6, 6}, {3, 3}, {1, 1}, {0, 1}, {-4, 1}, {8, 8}, {20, 8}};
  for (auto [asked, got] : depths) {
    auto configuration = configured(1920, 1080);
    configuration.queueDepth = asked;
    auto plan = capturePlan(displayAt({0, 0, 1920, 1080}), configuration, 1920, 1080);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->queueDepth, got) << asked;
  }
}

// The budget is 72 MiB, or 75,497,472 bytes, at 4 bytes a pixel. 2560 × 1440 takes 14,745,600
// bytes, which fits 5 times; 3840 × 2160 takes 33,177,600, which fits twice; 7680 × 4320 does not
// fit once and is raised to two. Asking for one still gives one.
TEST(CapturePlanTest, LargePicturesAreFewerAtOnceButNeverFewerThanTwo) {
  struct Case {
    int64_t width, height;
    int asked, got;
  } cases[] = {
      {1920, 1080, 6, 6},  // 8 MB each
      {2560, 1440, 6, 5},  // 14.7 MB each: 5 fit in 72 MiB
      {3840, 2160, 6, 2},  // 33 MB each
      {7680, 4320, 6, 2},  // beyond the budget alone: still two
      {3840, 2160, 1, 1},  // never more than asked
  };
  for (const auto& c : cases) {
    auto configuration = configured(c.width, c.height);
    configuration.queueDepth = c.asked;
    // The display is 7680 × 4320 in every case, so the depth has to follow the size of the
    // delivered picture and not that of the filmed area.
    auto plan = capturePlan(displayAt({0, 0, 7680, 4320}), configuration, 7680, 4320);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->queueDepth, c.got) << c.width << "x" << c.height;
  }
}

TEST(CapturePlanTest, RefusesWhatItCannotDeliver) {
  // Zero, negative and one past the limit. The display lies on the screen each time, so only the
  // picture size can cause the refusal.
  const std::pair<int64_t, int64_t> sizes[] = {{0, 1080}, {1920, -2}, {kMaxPictureSide + 1, 1080}};
  for (auto [w, h] : sizes) {
    auto refused = capturePlan(displayAt({0, 0, 1920, 1080}), configured(w, h), 1920, 1080);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "A picture of " + std::to_string(w) + " × " +
                                           std::to_string(h) + " pixels cannot be captured.");
  }
}

}  // namespace
}  // namespace vesk
