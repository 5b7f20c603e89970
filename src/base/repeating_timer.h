#pragma once
// A repeating timer whose ticks run on a serial queue: the first at once, then
// on a fixed grid of absolute deadlines on the host clock, so a late tick never
// pushes later ones back. Ticks never overlap: after a tick that overran one or
// more deadlines the next runs at once and the grid resumes, with no burst of
// catch-up ticks. No tick runs once the timer is destroyed, so a tick may use
// its owner freely as long as the owner holds the timer. The queue's own
// thread sleeps until each deadline; the timer has no thread of its own.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "base/serial_queue.h"

namespace vesk {

using TimerClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the host clock

// The deadline that follows the tick served for the grid point `served` when
// that tick has finished at `now`: served + interval, or, when that has passed
// already, the latest grid point not after now (due at once).
TimerClock::time_point nextDeadline(TimerClock::time_point served, TimerClock::duration interval,
                                    TimerClock::time_point now);

class RepeatingTimer {
 public:
  // Starts ticking at once: tick() on queue every interval. The queue must
  // outlive the timer.
  RepeatingTimer(SerialQueue& queue, TimerClock::duration interval, std::function<void()> tick);

  // Cancels, and waits for a tick that is running to end, unless it is
  // destroyed from the tick itself.
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // No tick starts after this returns; a tick already running finishes. Does
  // not wait for it, so it may be called from a tick.
  void cancel();

 private:
  struct Shared {
    SerialQueue& queue;
    const TimerClock::duration interval;
    const std::function<void()> tick;
    std::atomic<bool> cancelled = false;
  };

  // Runs on the queue: the tick due at deadline, then schedules the next one.
  static void fire(const std::shared_ptr<Shared>& shared, TimerClock::time_point deadline);

  std::shared_ptr<Shared> shared_;  // also held by the tick waiting on the queue
};

}  // namespace vesk
