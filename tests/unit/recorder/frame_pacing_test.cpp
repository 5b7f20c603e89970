/*
 * Checks the arithmetic that turns delivery times into the slots of a constant-rate video. Each
 * call of deliver or stop returns a SlotPlan: a range of slots that repeat the newest picture,
 * perhaps a slot for the delivered one, and whether that one becomes the newest or is the first.
 * Video carries the plans out, and the cases compare the slots it collects with the counters
 * FramePacing keeps. All times are given as numbers, so no clock or writer takes part.
 */
#include "recorder/frame_pacing.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One delivery: its time and which picture it carries, -1 for none.
struct Delivery {
  double t;
  int picture;
};

Delivery picture(double t, int id) { return {t, id}; }
Delivery noPicture(double t) { return {t, -1}; }

// Follows the plans as the recorder does: repeats show the newest picture so
// far. The result is the video's slots as (slot, picture id) pairs.
struct Video {
  std::vector<std::pair<int64_t, int>> slots;
  int newest = -1;
  int firsts = 0;

  // The order matters: the repeats use the old newest picture, and the delivered one replaces it
  // only afterwards. Otherwise a gap would already show the picture that ends it.
  void follow(const SlotPlan& plan, int id) {
    // The range is half open, so equal ends mean no repeats.
    for (int64_t slot = plan.repeatFrom; slot < plan.repeatUntil; ++slot) {
      slots.emplace_back(slot, newest);
    }
    if (plan.pictureSlot) slots.emplace_back(*plan.pictureSlot, id);
    // This is separate from the slot because a late picture gets no slot but still becomes the one
    // to repeat.
    if (plan.newest) newest = id;
    if (plan.first) ++firsts;
  }
};

TEST(FramePacingTest, PlacesPicturesIntoConstantRateSlots) {
  struct Case {
    const char* name;
    int64_t fps;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<int64_t, int>> slots;
    int64_t nextIndex;
    int64_t sourceFrames;
    int newest;
  };
  // x is the time since the first picture counted in slots, (t − t0) × fps, and a picture goes to
  // the nearest slot: 100.25 gives 0.25 × 10 = 2.5. In the late case 100.32 gives 3.2, but slot 3
  // is taken, so picture 2 first shows in slot 4. A delivery without a picture leaves the slot of
  // its own time open, since a picture may still come for it.
  const Case cases[] = {
      {"the first picture is slot 0", 10, {picture(100.0, 0)}, {{0, 0}}, 1, 1, 0},
      {"a gap is filled with the previous picture",
       10,
       {picture(100.0, 0), picture(100.3, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}},
       4,
       2,
       1},
      {"x = 2.5 rounds away from zero, to slot 3",
       10,
       {picture(100.0, 0), picture(100.25, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}},
       4,
       2,
       1},
      {"x = 2.4 rounds to slot 2",
       10,
       {picture(100.0, 0), picture(100.24, 1)},
       {{0, 0}, {1, 0}, {2, 1}},
       3,
       2,
       1},
      {"a late picture is counted and repeated later, never written",
       10,
       {picture(100.0, 0), picture(100.3, 1), picture(100.32, 2), picture(100.6, 3)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {6, 3}},
       7,
       4,
       3},
      {"a picture before t0 is counted and kept, never written",
       10,
       {picture(100.0, 0), picture(99.9, 1)},
       {{0, 0}},
       1,
       2,
       1},
      {"a delivery without a picture fills slots 4 to 7 and leaves slot 8 open",
       10,
       {picture(100.0, 0), picture(100.3, 1), noPicture(100.8)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}},
       8,
       2,
       1},
      {"before the first picture nothing counts",
       10,
       {noPicture(99.0), noPicture(99.5), picture(100.0, 0)},
       {{0, 0}},
       1,
       1,
       0},
      {"times that are not finite change nothing",
       10,
       {picture(kNaN, 1), picture(100.0, 0), picture(kNaN, 2), picture(kInfinity, 2),
        picture(-kInfinity, 2), noPicture(kNaN)},
       {{0, 0}},
       1,
       1,
       0},
      {"30 fps: 5/30 s after t0 is slot 5",
       30,
       {picture(100.0, 0), picture(100.0 + 5.0 / 30, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}},
       6,
       2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacing pacing(c.fps);
    Video video;
    for (const auto& d : c.deliveries) video.follow(pacing.deliver(d.t, d.picture >= 0), d.picture);
    EXPECT_EQ(video.slots, c.slots);
    // In each case the first usable picture comes at 100.0, and neither the later delivery stamped
    // 99.9 nor a NaN that arrives first moves t0.
    EXPECT_EQ(pacing.t0(), std::optional<double>(100.0));
    EXPECT_EQ(pacing.nextIndex(), c.nextIndex);
    EXPECT_EQ(pacing.sourceFrames(), c.sourceFrames);
    EXPECT_EQ(video.newest, c.newest);
    EXPECT_EQ(video.firsts, 1);
  }
}

TEST(FramePacingTest, WithoutAPictureNothingStarts) {
  FramePacing pacing(30);
  // A default SlotPlan is the empty plan: no repeats, no picture slot and neither flag set.
  for (double t : {100.0, 100.5, kNaN}) EXPECT_EQ(pacing.deliver(t, false), SlotPlan{});
  // Without a first picture there is no t0 to measure from, so even a finite stop time fills
  // nothing.
  EXPECT_EQ(pacing.stop(200.0), SlotPlan{});
  EXPECT_FALSE(pacing.t0().has_value());
  EXPECT_EQ(pacing.nextIndex(), 0);
  EXPECT_EQ(pacing.sourceFrames(), 0);
}

TEST(FramePacingTest, StoppingFillsEverySlotThatIsOverByTheStop) {
  struct Case {
    const char* name;
    double stopTime;
    int64_t nextIndex;  // the video's frames
  };
  // Pictures in slots 0 to 4 at 10 fps.
  const Case cases[] = {
      {"2.5 s: slots 5 to 24 repeat the last picture", 102.5, 25},
      {"a stop within the last slot adds nothing", 100.45, 5},
      {"a stop on a slot's start adds the slots before it", 100.7, 7},
      {"a stop before the last picture adds nothing", 100.2, 5},
      {"a stop time that is not finite adds nothing", kNaN, 5},
  };
  // The stop fills up to the whole part of (stop − t0) × 10. For 102.5 that is 25, so slots 5 to
  // 24 are added; for 100.45 it is 4, below the 5 slots already there, and nextIndex does not go
  // back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacing pacing(10);
    Video video;
    for (int slot = 0; slot < 5; ++slot)
      video.follow(pacing.deliver(100.0 + slot / 10.0, true), slot);
    // No picture comes with a stop, so −1 stands in for its id and would show up in the comparison
    // below if the plan gave it a slot.
    video.follow(pacing.stop(c.stopTime), -1);
    EXPECT_EQ(pacing.nextIndex(), c.nextIndex);
    ASSERT_EQ(video.slots.size(), static_cast<size_t>(c.nextIndex));
    for (int64_t slot = 5; slot < c.nextIndex; ++slot) {
      EXPECT_EQ(video.slots[slot], std::make_pair(slot, 4));
    }
  }
}

}  // namespace
}  // namespace vesk
