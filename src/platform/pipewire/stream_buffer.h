#pragma once
// What one buffer of a screen-cast stream says, as plain values, and what the
// capture takes from it. A buffer may bring a picture, only a cursor update
// (its data chunk is empty), or a picture the producer marked as corrupted;
// window streams mark the window's part of the buffer with a crop region.
// Kept free of PipeWire's types so the rules can be tested on their own.

#include <cstdint>
#include <optional>

#include "base/geometry.h"
#include "capture/capture_plan.h"

namespace vesk {

// The cursor metadata of one buffer. The producer writes it into every
// buffer: an id of 0 says the pointer is hidden or not over the filmed area.
struct CursorMeta {
  std::uint32_t id = 0;
  std::int32_t x = 0;  // stream pixels, relative to the filmed area
  std::int32_t y = 0;
};

struct BufferMeta {
  std::uint32_t chunkSize = 0;  // bytes of picture data; 0 for a cursor-only update
  bool corrupted = false;       // the header's CORRUPTED flag
  std::optional<PixelRect> crop;
  std::optional<CursorMeta> cursor;  // absent when the buffer carries no cursor metadata
};

// Where the pointer is, as one buffer tells it.
struct CursorReading {
  std::optional<Point> position;  // stream pixels; absent: hidden or off the filmed area
};

struct BufferReading {
  // The part of the buffer that is the new picture; absent when there is none.
  std::optional<PixelRect> picture;
  // Absent when the buffer says nothing of the pointer.
  std::optional<CursorReading> cursor;
};

// Reads one buffer of width × height pixels. A crop region is honoured when
// it is a non-empty rectangle inside the buffer; cursor positions are then
// those of the cropped area (the producer's convention for window streams).
BufferReading readBuffer(const BufferMeta& meta, int width, int height);

}  // namespace vesk
