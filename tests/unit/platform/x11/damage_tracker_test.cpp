// Telling changes of the filmed area from X DAMAGE reports, by place and by
// the request sequence numbers the reports carry. No display needed.

#include "platform/x11/damage_tracker.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const PixelRect kArea{100, 50, 400, 300};

TEST(DamageTrackerTest, TheFirstPictureIsAlwaysAChange) {
  DamageTracker tracker(kArea);
  EXPECT_TRUE(tracker.changed());
  tracker.pictureTaken(10);
  EXPECT_FALSE(tracker.changed());
}

TEST(DamageTrackerTest, CountsDamageInsideTheAreaAfterThePicturesRequest) {
  struct Case {
    const char* name;
    PixelRect rect;
    std::uint32_t sequence;
    bool changed;
  };
  // The last picture was read by request 1000.
  const Case cases[] = {
      {"inside, after the grab", {200, 100, 10, 10}, 1000, true},
      {"inside, much later", {200, 100, 10, 10}, 1500, true},
      {"inside, before the grab: already in the picture", {200, 100, 10, 10}, 999, false},
      {"overlapping the area's corner", {90, 40, 11, 11}, 1001, true},
      {"touching the right edge only", {500, 100, 10, 10}, 1001, false},
      {"touching the bottom edge only", {200, 350, 10, 10}, 1001, false},
      {"elsewhere on the screen", {0, 0, 50, 50}, 1001, false},
      {"covering the whole area", {0, 0, 1920, 1080}, 1001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker tracker(kArea);
    tracker.pictureTaken(1000);
    tracker.damaged(c.rect, c.sequence);
    EXPECT_EQ(tracker.changed(), c.changed);
  }
}

TEST(DamageTrackerTest, AChangeStaysUntilTheNextPicture) {
  DamageTracker tracker(kArea);
  tracker.pictureTaken(10);
  tracker.damaged({200, 100, 10, 10}, 11);
  tracker.damaged({0, 0, 5, 5}, 12);
  EXPECT_TRUE(tracker.changed());  // the pool was full: no grab yet
  tracker.pictureTaken(20);
  EXPECT_FALSE(tracker.changed());
  tracker.damaged({200, 100, 10, 10}, 19);  // arrived late, happened before request 20
  EXPECT_FALSE(tracker.changed());
}

TEST(DamageTrackerTest, SequenceNumbersWrapAround) {
  DamageTracker tracker(kArea);
  tracker.pictureTaken(0xfffffff0u);
  tracker.damaged({200, 100, 10, 10}, 0xffffffe0u);
  EXPECT_FALSE(tracker.changed());
  tracker.damaged({200, 100, 10, 10}, 5);  // after the wrap: later
  EXPECT_TRUE(tracker.changed());
}

}  // namespace
}  // namespace vesk
