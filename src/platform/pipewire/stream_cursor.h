#pragma once
// The pointer as a screen-cast stream last showed it, shared between the
// capture thread that reads the stream's cursor metadata and the input
// polling that asks where the pointer is. Stream positions are pixels of the
// filmed area; readers get global points, through where that area lies.

#include <mutex>
#include <optional>

#include "base/geometry.h"
#include "platform/pipewire/stream_buffer.h"

namespace vesk {

class StreamCursor {
 public:
  // The filmed area: its top-left corner in global points and its pixels per
  // point. Forgets any earlier position: it belonged to another area.
  void placeArea(Point origin, double pixelsPerPoint);
  // What a buffer said of the pointer.
  void see(const CursorReading& reading);
  // The stream ended: nothing is known any more.
  void forget();

  // Global points; nothing before the first reading, while the pointer is
  // hidden or off the filmed area, or after the stream ended.
  std::optional<Point> position() const;

 private:
  mutable std::mutex mutex_;
  Point origin_;
  double pixelsPerPoint_ = 1;
  std::optional<Point> pixels_;
};

}  // namespace vesk
