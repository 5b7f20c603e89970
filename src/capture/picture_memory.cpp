/*
 * Sizes and allocates memory for pictures with aligned rows, and tells cropping from scaling.
 */
#include "capture/picture_memory.h"

#include <cstdlib>

namespace vesk {

int alignedStride(int width) {
  // Rounds up: 100 pixels are 400 bytes, so the stride is 448.
  return (width * 4 + kPictureRowAlignment - 1) / kPictureRowAlignment * kPictureRowAlignment;
}

std::shared_ptr<std::uint8_t> allocatePicture(int width, int height) {
  // Whole strides make the size a multiple of the alignment, as aligned_alloc expects.
  const std::size_t size = static_cast<std::size_t>(alignedStride(width)) * height;
  return std::shared_ptr<std::uint8_t>(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPictureRowAlignment, size)),
      [](std::uint8_t* p) { std::free(p); });
}

bool cropsTo(int areaWidth, int areaHeight, int width, int height) {
  const int extraW = areaWidth - width;
  const int extraH = areaHeight - height;
  // 1081 rows crop to 1080; 1079 do not.
  return extraW >= 0 && extraW < 2 && extraH >= 0 && extraH < 2;
}

}  // namespace vesk
