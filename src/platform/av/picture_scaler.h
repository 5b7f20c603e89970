#pragma once
// Scales 32-bit BGRA pictures (fourth byte padding) from one size to another
// with libswscale. Keeps libav out of the callers: they pass bytes and strides.

#include <cstdint>
#include <memory>

#include "platform/error.h"

struct SwsContext;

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
  // each. The destination's rows should start on 16-byte boundaries.
  Status scale(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride);

 private:
  struct ContextDeleter {
    void operator()(SwsContext* context) const;
  };

  PictureScaler(std::unique_ptr<SwsContext, ContextDeleter> context, int sourceHeight);

  std::unique_ptr<SwsContext, ContextDeleter> context_;
  const int sourceHeight_;
};

}  // namespace vesk
