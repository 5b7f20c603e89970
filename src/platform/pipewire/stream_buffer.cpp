/*
 * Splits one buffer's metadata into a cursor reading and a picture area, each left absent when the
 * buffer brings none.
 */
#include "platform/pipewire/stream_buffer.h"

namespace vesk {

BufferReading readBuffer(const BufferMeta& meta, int width, int height) {
  BufferReading reading;
  if (meta.cursor) {
    CursorReading cursor;
    // Id 0 still gives a reading, without a position, so it clears a pointer seen earlier.
    if (meta.cursor->id != 0)
      cursor.position = Point{double(meta.cursor->x), double(meta.cursor->y)};
    reading.cursor = cursor;
  }
  if (meta.chunkSize == 0 || meta.corrupted || width <= 0 || height <= 0) return reading;
  PixelRect area{0, 0, width, height};
  if (meta.crop) {
    const PixelRect& c = *meta.crop;
    // A crop at x 1900 that is 100 wide overruns a 1920-wide buffer, so the whole buffer is taken
    // instead.
    const bool inside = c.x >= 0 && c.y >= 0 && c.width > 0 && c.height > 0 &&
                        c.x + c.width <= width && c.y + c.height <= height;
    if (inside) area = c;
  }
  reading.picture = area;
  return reading;
}

}  // namespace vesk
