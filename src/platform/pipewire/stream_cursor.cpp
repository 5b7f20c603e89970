/*
 * Keeps the last stream pixel under one mutex and turns it into global points only when it is
 * read.
 */
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

void StreamCursor::placeArea(Point origin, double pixelsPerPoint) {
  std::lock_guard lock(mutex_);
  origin_ = origin;
  // position() divides by this, so zero or less becomes 1.
  pixelsPerPoint_ = pixelsPerPoint > 0 ? pixelsPerPoint : 1;
  pixels_.reset();
}

void StreamCursor::see(const CursorReading& reading) {
  std::lock_guard lock(mutex_);
  pixels_ = reading.position;
}

void StreamCursor::forget() {
  std::lock_guard lock(mutex_);
  pixels_.reset();
}

std::optional<Point> StreamCursor::position() const {
  std::lock_guard lock(mutex_);
  if (!pixels_) return std::nullopt;
  // With origin (1920, 0) and 2 pixels per point, pixel (300, 100) reads as (2070, 50).
  return Point{origin_.x + pixels_->x / pixelsPerPoint_, origin_.y + pixels_->y / pixelsPerPoint_};
}

}  // namespace vesk
