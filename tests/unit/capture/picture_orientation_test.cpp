/*
 * Checks that a buffer kept in a turned or mirrored output's orientation is copied out upright.
 * Small pictures with numbered pixels show where each pixel lands for every transform, and a
 * larger one is turned there and back to cover the edges between tiles. Quarter turns swap width
 * and height, so callers size the target with swapsSides() first.
 */
#include "capture/picture_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// A 3 × 2 buffer whose pixels are numbered 1..6 row by row (the number in the
// first byte), with a stride wider than the row:
//   1 2 3
//   4 5 6
std::vector<std::uint8_t> numbered(int stride) {
  // The padding keeps 0xEE, which is no pixel number, so code that ignores the stride shows up in
  // the result.
  std::vector<std::uint8_t> bytes(std::size_t(stride) * 2, 0xEE);
  for (int i = 0; i < 6; ++i) {
    std::uint8_t* p = bytes.data() + (i / 3) * stride + (i % 3) * 4;
    std::memset(p, 0, 4);
    p[0] = static_cast<std::uint8_t>(i + 1);
  }
  return bytes;
}

// Width and height are those of the target, whose rows are packed without padding, unlike the
// source rows of 12 + 8 bytes.
std::vector<std::vector<int>> upright(OutputTransform t, int width, int height) {
  const int stride = 3 * 4 + 8;
  auto buffer = numbered(stride);
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4, 0);
  orientPicture(buffer.data(), 3, 2, stride, t, out.data(), width, height, width * 4);
  std::vector<std::vector<int>> rows(height, std::vector<int>(width));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) rows[y][x] = out[(y * width + x) * 4];
  return rows;
}

TEST(PictureOrientationTest, EachTransformIsUndoneAsTheCompositorTurnedThePicture) {
  // What people saw, given the buffer the compositor kept: a 90° output
  // (turned counter-clockwise for the device) is read turned clockwise, and
  // "flipped" mirrors left and right after the turn is undone.
  struct Case {
    OutputTransform transform;
    std::vector<std::vector<int>> seen;
  };
  // For rotated90 the left column, read from the bottom up, becomes the top row: 4, 1. Mirroring
  // that result left to right gives 1, 4, the top row of flipped90.
  const Case cases[] = {
      {OutputTransform::normal, {{1, 2, 3}, {4, 5, 6}}},
      {OutputTransform::rotated90, {{4, 1}, {5, 2}, {6, 3}}},
      {OutputTransform::rotated180, {{6, 5, 4}, {3, 2, 1}}},
      {OutputTransform::rotated270, {{3, 6}, {2, 5}, {1, 4}}},
      {OutputTransform::flipped, {{3, 2, 1}, {6, 5, 4}}},
      {OutputTransform::flipped90, {{1, 4}, {2, 5}, {3, 6}}},
      {OutputTransform::flipped180, {{4, 5, 6}, {1, 2, 3}}},
      {OutputTransform::flipped270, {{6, 3}, {5, 2}, {4, 1}}},
  };
  for (const Case& c : cases) {
    const bool swapped = swapsSides(c.transform);
    EXPECT_EQ(upright(c.transform, swapped ? 2 : 3, swapped ? 3 : 2), c.seen)
        << "transform " << static_cast<int>(c.transform);
  }
}

// The full upright picture for rotated90 has the rows 4 1, 5 2 and 6 3. A target of 2 × 2 loses
// the last row and the others stay where they were; trimming the source first could drop the wrong
// edge.
TEST(PictureOrientationTest, AnUprightPictureRoundedDownIsCroppedNotShifted) {
  EXPECT_EQ(upright(OutputTransform::rotated90, 2, 2),
            (std::vector<std::vector<int>>{{4, 1}, {5, 2}}));
  EXPECT_EQ(upright(OutputTransform::rotated180, 2, 1), (std::vector<std::vector<int>>{{6, 5}}));
}

TEST(PictureOrientationTest, TurningUprightAndBackGivesTheBufferAcrossTileEdges) {
  // 70 × 45 is more than two tiles one way and partial tiles the other.
  const int w = 70, h = 45;
  std::vector<std::uint8_t> buffer(std::size_t(w) * h * 4);
  // With i * 31 alone the bytes would repeat every 256, which is 64 pixels, and a pixel misplaced
  // by that distance would go unnoticed. The i / 97 term breaks the repetition.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 31 + i / 97);
  // Only the two plain quarter turns undo each other. The rest are their own inverse; flipped90,
  // for one, swaps rows and columns.
  const std::pair<OutputTransform, OutputTransform> inverses[] = {
      {OutputTransform::rotated90, OutputTransform::rotated270},
      {OutputTransform::rotated270, OutputTransform::rotated90},
      {OutputTransform::rotated180, OutputTransform::rotated180},
      {OutputTransform::flipped, OutputTransform::flipped},
      {OutputTransform::flipped90, OutputTransform::flipped90},
      {OutputTransform::flipped180, OutputTransform::flipped180},
      {OutputTransform::flipped270, OutputTransform::flipped270},
  };
  for (auto [there, back] : inverses) {
    const int uw = swapsSides(there) ? h : w, uh = swapsSides(there) ? w : h;
    std::vector<std::uint8_t> upright(std::size_t(uw) * uh * 4);
    orientPicture(buffer.data(), w, h, w * 4, there, upright.data(), uw, uh, uw * 4);
    // A transform that copied the picture unchanged would pass the round trip, so the halfway
    // result must differ.
    EXPECT_NE(upright, buffer) << static_cast<int>(there);
    std::vector<std::uint8_t> again(buffer.size());
    orientPicture(upright.data(), uw, uh, uw * 4, back, again.data(), w, h, w * 4);
    EXPECT_EQ(again, buffer) << static_cast<int>(there);
  }
}

TEST(PictureOrientationTest, OnlyTheEightWaylandTransformsAreKnown) {
  // Values are the enum's numbers 0 to 7, not degrees, so 90 is refused like the two neighbours of
  // the range.
  for (int v : {0, 3, 7}) EXPECT_TRUE(isOutputTransform(v)) << v;
  for (int v : {-1, 8, 90}) EXPECT_FALSE(isOutputTransform(v)) << v;
}

}  // namespace
}  // namespace vesk
