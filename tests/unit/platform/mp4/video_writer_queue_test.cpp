#include <gtest/gtest.h>

#include "platform/mp4/av_video_writer.h"

namespace vesk {
namespace {

// The queue holds a quarter of a second at 1920x1080 60 fps, the encoder's slow
// start, but frames beyond 2560x1440 wait two at most.
TEST(VideoWriterQueueTest, HoldsAsManyFramesAsFitInItsBudgetWithinBounds) {
  struct Case {
    int64_t width, height;
    size_t frames;
  } cases[] = {
      {1920, 1080, 16},                  // 3.1 MB each
      {2560, 1440, 9},                   // 5.5 MB each
      {2560, 1600, 2},                   // just beyond 2560x1440
      {3840, 2160, 2},                   // 12.4 MB each
      {7680, 4320, 2},  {640, 360, 30},  // tiny: the most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AvVideoWriter::queueCapacityFor(c.width, c.height), c.frames)
        << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace vesk
