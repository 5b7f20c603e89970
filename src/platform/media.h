#pragma once
// The media values the capture stream hands to the recorder: pictures in
// memory and the sample buffers that carry them.

#include <cstdint>
#include <memory>
#include <optional>

namespace vesk {

// One 32-bit BGRA picture (sRGB; on X11 the fourth byte is padding). The bytes
// stay valid for as long as anyone holds a reference: `storage` owns whatever
// backs them, for example a shared-memory segment of the capture's pool, which
// is recycled only when the last reference is gone. Two references to the same
// buffer are the same picture, so comparing references is sound.
struct PixelBuffer {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least 4 × width
  const uint8_t* bytes = nullptr;
  std::shared_ptr<const void> storage;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

// What the capture knows about the picture of one sample buffer.
enum class FrameStatus {
  complete = 0,  // a new picture
  idle = 1,      // nothing changed on screen since the previous picture
};

// One delivery of the capture stream.
struct SampleBuffer {
  double presentationTime = 0;        // seconds on the host clock (clock.h)
  std::optional<FrameStatus> status;  // absent when the capture attached none
  PixelBufferRef pixelBuffer;         // absent when the delivery carries no image
};

// The kind of output a stream delivers a sample buffer for: pictures only.
enum class StreamOutputType {
  screen = 0,
};

}  // namespace vesk
