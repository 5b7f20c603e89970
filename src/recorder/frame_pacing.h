#pragma once
// Constant frame rate by slot: slot i of the video shows time i / fps after the
// first picture. Each picture takes the slot nearest its time; the slots
// between two pictures repeat the earlier one; a picture too late for its
// slot (the slot was already handed out) is left out of the video but is the
// newest picture for the gaps after it. A value type: the recorder feeds it
// delivery times and appends the slots it hands back.

#include <cstdint>
#include <optional>

namespace vesk {

// What one delivery asks of the writer, in order: the slots from repeatFrom up
// to (not including) repeatUntil show the previous picture again, then the new
// picture goes into pictureSlot, when it has one.
struct SlotPlan {
  int64_t repeatFrom = 0;
  int64_t repeatUntil = 0;
  std::optional<int64_t> pictureSlot;
  bool first = false;  // the delivery holds the first picture: video time zero
  // The delivery's picture counts: it is the newest from now on, even when
  // too late for a slot of its own.
  bool newest = false;

  bool operator==(const SlotPlan&) const = default;
};

class FramePacing {
 public:
  explicit FramePacing(int64_t fps) : fps_(fps) {}

  // A delivery at host time t (seconds), with a new complete picture or
  // without one. Before the first picture, and for a time that is not finite,
  // nothing happens.
  SlotPlan deliver(double t, bool hasPicture);
  // The slots the last picture fills when the recording stops at host time
  // stopTime: every slot that is over by then. Nothing before the first picture.
  SlotPlan stop(double stopTime);

  // Host time of the first picture, absent until one came.
  std::optional<double> t0() const { return t0_; }
  // The lowest slot not handed out yet, which is the video's frame count.
  int64_t nextIndex() const { return nextIndex_; }
  // Complete pictures received, the first included.
  int64_t sourceFrames() const { return sourceFrames_; }

 private:
  // Moves nextIndex up to `until`, repeating the previous picture on the way.
  void repeatUpTo(int64_t until, SlotPlan& plan);

  int64_t fps_;
  std::optional<double> t0_;
  int64_t nextIndex_ = 0;
  int64_t sourceFrames_ = 0;
};

}  // namespace vesk
