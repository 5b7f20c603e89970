#include "base/repeating_timer.h"

namespace vesk {

TimerClock::time_point nextDeadline(TimerClock::time_point served, TimerClock::duration interval,
                                    TimerClock::time_point now) {
  const auto next = served + interval;
  if (next > now) return next;
  return served + ((now - served) / interval) * interval;
}

RepeatingTimer::RepeatingTimer(SerialQueue& queue, TimerClock::duration interval,
                               std::function<void()> tick)
    : shared_(std::make_shared<Shared>(queue, interval, std::move(tick))) {
  queue.async([shared = shared_, start = TimerClock::now()] { fire(shared, start); });
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
  if (!shared_->queue.isCurrent()) shared_->queue.sync([] {});
}

void RepeatingTimer::cancel() { shared_->cancelled = true; }

void RepeatingTimer::fire(const std::shared_ptr<Shared>& shared, TimerClock::time_point deadline) {
  if (shared->cancelled) return;
  shared->tick();
  // The owner may have cancelled from the tick.
  if (shared->cancelled) return;
  // One tick at a time: the next deadline is chosen once this one is done.
  const auto next = nextDeadline(deadline, shared->interval, TimerClock::now());
  shared->queue.asyncAt(next, [shared, next] { fire(shared, next); });
}

}  // namespace vesk
