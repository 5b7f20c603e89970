/*
 * Covers two rules for pictures in memory: when an area may be cropped to the picture size instead
 * of scaled, and how rows and the buffer are aligned.
 */
#include "capture/picture_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk {
namespace {

// The spare pixel is allowed per side and only as a surplus: 1921 × 1081 crops, but a side one
// pixel short would leave a gap.
TEST(PictureMemoryTest, OnlyAnAreaOnePixelLongerAtMostIsCroppedInsteadOfScaled) {
  struct Case {
    int areaW, areaH, w, h;
    bool crops;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, true},  {1921, 1081, 1920, 1080, true},
      {1922, 1080, 1920, 1080, false}, {1919, 1080, 1920, 1080, false},
      {1920, 1079, 1920, 1080, false}, {3840, 2160, 1920, 1080, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cropsTo(c.areaW, c.areaH, c.w, c.h), c.crops)
        << c.areaW << "x" << c.areaH << " -> " << c.w << "x" << c.h;
  }
}

TEST(PictureMemoryTest, RowsStartOnCacheLines) {
  for (int width : {1, 15, 16, 17, 1366, 1920}) {
    const int stride = alignedStride(width);
    EXPECT_GE(stride, width * 4);
    // The strict bound keeps the padding below one alignment unit.
    EXPECT_LT(stride, width * 4 + kPictureRowAlignment);
    EXPECT_EQ(stride % kPictureRowAlignment, 0);
  }
  auto picture = allocatePicture(1366, 3);
  ASSERT_TRUE(picture);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.get()) % kPictureRowAlignment, 0u);
}

}  // namespace
}  // namespace vesk
