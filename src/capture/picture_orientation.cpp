#include "capture/picture_orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vesk {
namespace {

// Pixels a side of the tiles a turn by a quarter is done in: 32 rows of 32
// pixels of the buffer (32 KiB, 128-byte runs) stay in the first-level cache.
constexpr int kTile = 32;

// Where upright pixel (x, y) lies in the buffer: u = ux·x + uy·y + u0 and
// v = vx·x + vy·y + v0, for a buffer of w × h.
struct Mapping {
  int ux, uy, u0, vx, vy, v0;
};

Mapping mappingOf(OutputTransform transform, int w, int h) {
  switch (transform) {
    case OutputTransform::normal:
      return {1, 0, 0, 0, 1, 0};
    case OutputTransform::rotated90:
      return {0, 1, 0, -1, 0, h - 1};
    case OutputTransform::rotated180:
      return {-1, 0, w - 1, 0, -1, h - 1};
    case OutputTransform::rotated270:
      return {0, -1, w - 1, 1, 0, 0};
    case OutputTransform::flipped:
      return {-1, 0, w - 1, 0, 1, 0};
    case OutputTransform::flipped90:
      return {0, 1, 0, 1, 0, 0};
    case OutputTransform::flipped180:
      return {1, 0, 0, 0, -1, h - 1};
    case OutputTransform::flipped270:
      return {0, -1, w - 1, -1, 0, h - 1};
  }
  return {1, 0, 0, 0, 1, 0};
}

}  // namespace

bool isOutputTransform(std::int32_t value) { return value >= 0 && value <= 7; }

void orientPicture(const std::uint8_t* buffer, int width, int height, int stride,
                   OutputTransform transform, std::uint8_t* upright, int uprightWidth,
                   int uprightHeight, int uprightStride) {
  const Mapping m = mappingOf(transform, width, height);
  // Walking an upright row moves a fixed step through the buffer.
  const std::ptrdiff_t step = std::ptrdiff_t{m.ux} * 4 + std::ptrdiff_t{m.vx} * stride;
  auto at = [&](int x, int y) {
    return buffer + std::ptrdiff_t{m.vx * x + m.vy * y + m.v0} * stride +
           std::ptrdiff_t{m.ux * x + m.uy * y + m.u0} * 4;
  };
  if (!swapsSides(transform)) {
    for (int y = 0; y < uprightHeight; ++y) {
      const std::uint8_t* from = at(0, y);
      std::uint8_t* to = upright + std::ptrdiff_t{y} * uprightStride;
      if (step == 4) {
        std::memcpy(to, from, std::size_t(uprightWidth) * 4);
        continue;
      }
      for (int x = 0; x < uprightWidth; ++x, from += step, to += 4) std::memcpy(to, from, 4);
    }
    return;
  }
  // An upright row is a buffer column: in square tiles, each cache line read
  // from the buffer serves the next upright rows too (twice as fast at 3840×2160).
  for (int ty = 0; ty < uprightHeight; ty += kTile) {
    const int yEnd = std::min(ty + kTile, uprightHeight);
    for (int tx = 0; tx < uprightWidth; tx += kTile) {
      const int xEnd = std::min(tx + kTile, uprightWidth);
      for (int y = ty; y < yEnd; ++y) {
        const std::uint8_t* from = at(tx, y);
        std::uint8_t* to = upright + std::ptrdiff_t{y} * uprightStride + std::ptrdiff_t{tx} * 4;
        for (int x = tx; x < xEnd; ++x, from += step, to += 4) std::memcpy(to, from, 4);
      }
    }
  }
}

}  // namespace vesk
