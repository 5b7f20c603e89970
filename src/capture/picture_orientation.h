#pragma once
// Turning a copied screen picture upright. A compositor keeps a turned or
// mirrored output's pictures in the orientation the device scans out; the
// transform (numbered as wl_output numbers it) says how the compositor turned
// what people see into that buffer, so the inverse gives the picture as seen.

#include <cstdint>

namespace vesk {

// wl_output.transform: rotations counter-clockwise, "flipped" mirrors about
// the vertical axis before rotating.
enum class OutputTransform : std::int32_t {
  normal = 0,
  rotated90 = 1,
  rotated180 = 2,
  rotated270 = 3,
  flipped = 4,
  flipped90 = 5,
  flipped180 = 6,
  flipped270 = 7,
};

// True for the values above; anything else a compositor sends is refused.
bool isOutputTransform(std::int32_t value);

// True when the transform swaps width and height.
inline bool swapsSides(OutputTransform transform) {
  return static_cast<std::int32_t>(transform) % 2 == 1;
}

// Writes the upright picture of a 4-byte-per-pixel buffer of width × height
// (rows `stride` bytes apart) into `upright`, rows `uprightStride` bytes
// apart. The upright picture is height × width when the transform swaps
// sides; only its first uprightWidth × uprightHeight pixels are written (at
// most that size), so a side rounded down to even is cropped, not scaled.
void orientPicture(const std::uint8_t* buffer, int width, int height, int stride,
                   OutputTransform transform, std::uint8_t* upright, int uprightWidth,
                   int uprightHeight, int uprightStride);

}  // namespace vesk
