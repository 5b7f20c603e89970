#pragma once
// Memory for pictures a capture makes itself (scaled, turned or copied out of
// a compositor's buffer) and the rule for when a picture needs scaling at all.

#include <cstdint>
#include <memory>

namespace vesk {

// Rows start on cache-line boundaries, as the converter's SIMD code likes.
inline constexpr int kPictureRowAlignment = 64;

// Bytes from one row of a 4-byte-per-pixel picture to the next.
int alignedStride(int width);

// Uninitialised memory for width × height pixels, rows alignedStride(width)
// apart; null when there is not enough.
std::shared_ptr<std::uint8_t> allocatePicture(int width, int height);

// True when an area of areaWidth × areaHeight pixels is taken as a picture of
// width × height by cropping: a side at most one pixel longer is the video's
// rounding to even sides, not a size to scale from.
bool cropsTo(int areaWidth, int areaHeight, int width, int height);

}  // namespace vesk
