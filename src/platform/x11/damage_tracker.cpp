#include "platform/x11/damage_tracker.h"

namespace vesk {
namespace {

// Sequence numbers wrap around; the nearer way round tells their order.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

void DamageTracker::damaged(const PixelRect& rect, std::uint32_t sequence) {
  if (!rect.intersects(area_)) return;
  if (lastPicture_ && before(sequence, *lastPicture_)) return;
  changed_ = true;
}

void DamageTracker::pictureTaken(std::uint32_t sequence) {
  lastPicture_ = sequence;
  changed_ = false;
}

}  // namespace vesk
