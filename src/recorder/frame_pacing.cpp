#include "recorder/frame_pacing.h"

#include <algorithm>
#include <cmath>

namespace vesk {

void FramePacing::repeatUpTo(int64_t until, SlotPlan& plan) {
  plan.repeatFrom = nextIndex_;
  plan.repeatUntil = std::max(nextIndex_, until);
  nextIndex_ = plan.repeatUntil;
}

SlotPlan FramePacing::deliver(double t, bool hasPicture) {
  SlotPlan plan;
  if (!std::isfinite(t)) return plan;
  if (!t0_) {
    if (!hasPicture) return plan;
    t0_ = t;
    plan.first = plan.newest = true;
    plan.pictureSlot = 0;
    nextIndex_ = 1;
    sourceFrames_ = 1;
    plan.repeatFrom = plan.repeatUntil = nextIndex_;
    return plan;
  }
  // std::llround takes halves away from zero: 2.5 is slot 3.
  const int64_t idx = std::llround(static_cast<double>(fps_) * (t - *t0_));
  // Slots up to idx − 1 repeat the previous picture, also for a delivery without one.
  repeatUpTo(idx, plan);
  if (!hasPicture) return plan;
  ++sourceFrames_;
  plan.newest = true;
  if (idx >= nextIndex_) {
    plan.pictureSlot = idx;
    nextIndex_ = idx + 1;
  }
  return plan;
}

SlotPlan FramePacing::stop(double stopTime) {
  SlotPlan plan;
  plan.repeatFrom = plan.repeatUntil = nextIndex_;
  if (!t0_ || !std::isfinite(stopTime)) return plan;
  // Slot i covers [i, i + 1) / fps: only slots over by the stop are filmed.
  const auto end = static_cast<int64_t>(std::floor(static_cast<double>(fps_) * (stopTime - *t0_)));
  repeatUpTo(end, plan);
  return plan;
}

}  // namespace vesk
