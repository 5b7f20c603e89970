#pragma once
// Turns 32-bit BGRA pictures of the video's size into the encoder's BT.709
// limited-range yuv420p (video/yuv420_conversion.h); the capture has scaled them.
// Each picture becomes a frame of its own, so the capture's memory goes back
// to the capture at once while the frame waits for the encoder; the frames'
// memory comes from a pool and is reused once the encoder is done with it.

#include <memory>

#include "base/error.h"
#include "platform/libav/av_handles.h"
#include "platform/picture.h"

namespace vesk {

class FrameConverter {
 public:
  // A converter of width × height pictures.
  static Result<std::unique_ptr<FrameConverter>> create(int width, int height);

  // The picture as a new frame; fails for a picture of another size. Safe to
  // call from one thread at a time.
  Result<FramePtr> convert(const Picture& picture);

 private:
  FrameConverter(int width, int height, BufferPoolPtr pool);
  Result<FramePtr> newFrame();

  const int width_;
  const int height_;
  BufferPoolPtr pool_;
};

}  // namespace vesk
