#pragma once
// Whether the filmed area may have changed since the last picture, from the
// X DAMAGE reports of the whole screen. Every report carries the sequence
// number of the last request of ours that the server had processed when the
// damage happened, so a report from before a grab request was processed is
// already in that grab's picture and does not count again.

#include <cstdint>
#include <optional>

#include "capture/capture_plan.h"

namespace vesk {

class DamageTracker {
 public:
  explicit DamageTracker(PixelRect area) : area_(area) {}

  // Damage to rect (screen pixels), after our request `sequence` was processed.
  void damaged(const PixelRect& rect, std::uint32_t sequence);
  // What the area shows changed in a way no report tells (windows moved,
  // appeared or went): the next picture is a change.
  void invalidate() { changed_ = true; }
  // A picture was read by the request `sequence`.
  void pictureTaken(std::uint32_t sequence);
  // True when the area may differ from the last picture; true before the first.
  bool changed() const { return changed_; }

 private:
  const PixelRect area_;
  bool changed_ = true;
  std::optional<std::uint32_t> lastPicture_;
};

}  // namespace vesk
