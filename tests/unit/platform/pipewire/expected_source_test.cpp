/*
 * Checks how a picture's size is matched to the expected window, and how the visible part of a
 * window is found in its picture. The second takes two steps: the shown rectangle becomes
 * fractions of the window, which are then applied to the picture's area in pixels.
 */
#include "platform/pipewire/expected_source.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ExpectedSourceTest, APictureFitsTheWindowInPointsOrPixelsWithinRounding) {
  ExpectedSource expected;
  expected.sizes = {{300, 200}, {450, 300}};
  struct Case {
    int width, height;
    bool fits;
  };
  // A side may be off by 2, as 302 is from 300, but not by 3.
  for (const Case& c :
       {Case{300, 200, true}, Case{450, 300, true}, Case{302, 199, true}, Case{303, 200, false},
        Case{300, 197, false}, Case{640, 480, false}, Case{200, 300, false}}) {
    EXPECT_EQ(fitsExpectedSize(expected, c.width, c.height), c.fits) << c.width << "×" << c.height;
  }
  EXPECT_FALSE(fitsExpectedSize(ExpectedSource{}, 300, 200));
}

TEST(ExpectedSourceTest, ThePartOfAWindowOnItsDisplayIsCutFromItsPicture) {
  const Rect window{-100, 50, 400, 200};
  struct Case {
    const char* what;
    Rect shown;
    PixelRect area;
    PixelRect part;
  };
  // With 100 of 400 points off the left, the fractions are 0.25 and 0.75, giving x 100 and width
  // 300 in a 400-pixel area.
  for (const Case& c : {
           Case{"whole", window, {0, 0, 400, 200}, {0, 0, 400, 200}},
           Case{"left quarter off the display",
                {0, 50, 300, 200},
                {0, 0, 400, 200},
                {100, 0, 300, 200}},
           Case{"at twice the scale", {0, 50, 300, 100}, {0, 0, 800, 400}, {200, 0, 600, 200}},
           Case{"inside a cropped buffer",
                {0, 50, 300, 200},
                {10, 20, 400, 200},
                {110, 20, 300, 200}},
       }) {
    EXPECT_EQ(partOfArea(c.area, partShown(window, c.shown)), c.part) << c.what;
  }
  // Fractions past the picture are cut at its edges, never outside it.
  EXPECT_EQ(partOfArea({0, 0, 100, 100}, Rect{-0.5, 0.5, 2, 1}), (PixelRect{0, 50, 100, 50}));
  // A window without a size counts as wholly shown.
  EXPECT_EQ(partShown(Rect{0, 0, 0, 0}, window), (Rect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace vesk
