#pragma once
// Scales 32-bit BGRA pictures (fourth byte padding) from one size to another
// with libswscale, by area averaging, on two threads. Keeps libav out of its
// callers: they pass bytes and strides.

#include <cstdint>
#include <memory>

#include "base/error.h"

namespace vesk {

class PictureScaler {
 public:
  // A scaler from sourceWidth × sourceHeight to width × height.
  static Result<std::unique_ptr<PictureScaler>> create(int sourceWidth, int sourceHeight, int width,
                                                       int height);
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Scales the source picture into destination, rows `stride` bytes apart in
  // each; neither is copied on the way. Destination rows should start on
  // 64-byte boundaries.
  Status scale(const uint8_t* source, int sourceStride, uint8_t* destination,
               int destinationStride);

 private:
  struct Context;
  explicit PictureScaler(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace vesk
