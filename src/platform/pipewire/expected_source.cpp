/*
 * Pure geometry for checking and cropping a stream's pictures: a size test with a small tolerance,
 * and conversions between rectangles and fractions of them.
 */
#include "platform/pipewire/expected_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk {
namespace {

// A scale of 1.25 or 1.5 rounds a side either way: a pixel, two with the
// video's rounding to even sides.
constexpr int kSideSlack = 2;

}  // namespace

bool fitsExpectedSize(const ExpectedSource& expected, int width, int height) {
  return std::any_of(expected.sizes.begin(), expected.sizes.end(),
                     [&](const ExpectedSource::Size& size) {
                       // Both sides must fit the same entry: 300×200 accepts 302×198 but not
                       // 303×200.
                       return std::abs(size.width - width) <= kSideSlack &&
                              std::abs(size.height - height) <= kSideSlack;
                     });
}

PixelRect partOfArea(const PixelRect& area, const Rect& part) {
  // Edges are rounded, not widths, so neighbouring parts meet without a gap. In an area 101 wide,
  // the right half starts at lround(50.5) = 51 and ends at 101: 50 pixels.
  const int left = static_cast<int>(std::lround(part.x * area.width));
  const int top = static_cast<int>(std::lround(part.y * area.height));
  const int right = static_cast<int>(std::lround((part.x + part.width) * area.width));
  const int bottom = static_cast<int>(std::lround((part.y + part.height) * area.height));
  const int x = std::clamp(left, 0, area.width);
  const int y = std::clamp(top, 0, area.height);
  return PixelRect{area.x + x, area.y + y, std::clamp(right, x, area.width) - x,
                   std::clamp(bottom, y, area.height) - y};
}

Rect partShown(const Rect& whole, const Rect& shown) {
  // An empty whole cannot be divided by; the full picture is taken instead.
  if (whole.width <= 0 || whole.height <= 0) return Rect{0, 0, 1, 1};
  return Rect{(shown.x - whole.x) / whole.width, (shown.y - whole.y) / whole.height,
              shown.width / whole.width, shown.height / whole.height};
}

}  // namespace vesk
