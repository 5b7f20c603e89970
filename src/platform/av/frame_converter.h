#pragma once
// Turns 32-bit BGRA pictures into the encoder's BT.709 limited-range yuv420p
// (yuv420_conversion.h; swscale only scales a picture of another size).
// Each picture becomes a frame of its own, so the capture's memory goes back
// to the capture at once while the frame waits for the encoder; the frames'
// memory comes from a pool and is reused once the encoder is done with it.

#include <memory>

#include "platform/av/av_handles.h"
#include "platform/error.h"
#include "platform/media.h"

namespace vesk {

class FrameConverter {
 public:
  // A converter to width × height; `threads` share the work of one picture.
  static Result<std::unique_ptr<FrameConverter>> create(int width, int height, int threads);

  // The picture as a new frame of the converter's size; a picture of another
  // size is scaled. Safe to call from one thread at a time.
  Result<FramePtr> convert(const PixelBuffer& picture);

 private:
  FrameConverter(int width, int height, int threads, BufferPoolPtr pool);
  Status prepare(int sourceWidth, int sourceHeight);
  Result<FramePtr> newFrame();

  const int width_;
  const int height_;
  const int threads_;
  BufferPoolPtr pool_;
  SwsContextPtr context_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
};

}  // namespace vesk
