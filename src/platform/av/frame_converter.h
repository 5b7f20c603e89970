#pragma once
// Turns 32-bit BGRA pictures into the encoder's BT.709 limited-range yuv420p,
// into one frame that is allocated once and reused for every picture.

#include <memory>

#include "platform/av/av_handles.h"
#include "platform/error.h"
#include "platform/media.h"

namespace vesk {

class FrameConverter {
 public:
  // A converter to width × height; `threads` share the work of one picture.
  static Result<std::unique_ptr<FrameConverter>> create(int width, int height, int threads);

  // The buffer's picture in the reused frame. The picture converted last is
  // not converted again: repeating a slot costs nothing here. A picture of
  // another size is scaled to the frame's.
  Result<AVFrame*> convert(const PixelBufferRef& buffer);

 private:
  FrameConverter(int threads, FramePtr source, FramePtr frame);
  Status prepare(int sourceWidth, int sourceHeight);

  const int threads_;
  FramePtr source_;  // borrows the pixels of the buffer being converted
  FramePtr frame_;
  SwsContextPtr context_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  // Names the picture in frame_ without keeping its pixels from being recycled;
  // a weak reference still tells that very buffer from every other one.
  std::weak_ptr<const PixelBuffer> converted_;
};

}  // namespace vesk
