#pragma once
// What the pictures of a stream must look like when the person may have
// picked another source in the portal's dialog than the one asked for, as a
// window stream says nothing of its window but its size: checked on the
// first picture. Pure rules; the capture applies them.

#include <functional>
#include <string>
#include <vector>

#include "capture/capture_plan.h"
#include "platform/content.h"

namespace vesk {

struct ExpectedSource {
  struct Size {
    int width = 0;
    int height = 0;
  };
  // The sizes the stream's pictures may have (a window in points, and in
  // pixels of its display); a side may differ by the rounding of a scale.
  std::vector<Size> sizes;
  // The part of each picture that is filmed, in fractions of its sides: the
  // part of a window that lies on its display.
  Rect part{0, 0, 1, 1};
  // "window 123 (300×200)", for the error.
  std::string name;
  // Told once whether the first picture matched.
  std::function<void(bool matched)> settled;
};

// Whether a picture of width × height fits one of the sizes.
bool fitsExpectedSize(const ExpectedSource& expected, int width, int height);

// The part of the area the fractions name, whole pixels inside it.
PixelRect partOfArea(const PixelRect& area, const Rect& part);

// The fractions of `whole` that `shown` covers, both in the same space.
Rect partShown(const Rect& whole, const Rect& shown);

}  // namespace vesk
