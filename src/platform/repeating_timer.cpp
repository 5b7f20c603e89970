#include "platform/repeating_timer.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace vesk {

TimerClock::time_point nextDeadline(TimerClock::time_point served, TimerClock::duration interval,
                                    TimerClock::time_point now) {
  const auto next = served + interval;
  if (next > now) return next;
  return served + ((now - served) / interval) * interval;
}

struct RepeatingTimer::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool tickFinished = false;
  std::function<void()> tick;
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, TimerClock::duration interval,
                               std::function<void()> tick)
    : shared_(std::make_shared<Shared>()) {
  shared_->tick = std::move(tick);
  scheduler_ = std::thread([shared = shared_, &queue, interval] {
    auto deadline = TimerClock::now();
    std::unique_lock lock(shared->mutex);
    for (;;) {
      // Sleeps on the absolute deadline; a cancel wakes it early.
      if (shared->wake.wait_until(lock, deadline, [&] { return shared->cancelled; })) return;
      shared->tickFinished = false;
      lock.unlock();
      queue.async([shared] {
        {
          // A cancel either comes before this check (no tick) or finds the tick started.
          std::lock_guard started(shared->mutex);
          if (shared->cancelled) return;
        }
        shared->tick();
        {
          std::lock_guard finished(shared->mutex);
          shared->tickFinished = true;
        }
        shared->wake.notify_all();
      });
      lock.lock();
      // One tick at a time: the next deadline is chosen once this one is done.
      shared->wake.wait(lock, [&] { return shared->cancelled || shared->tickFinished; });
      if (shared->cancelled) return;
      deadline = nextDeadline(deadline, interval, TimerClock::now());
    }
  });
  pthread_setname_np(scheduler_.native_handle(), "vesk.timer");
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
  scheduler_.join();
}

void RepeatingTimer::cancel() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
  }
  shared_->wake.notify_all();
}

}  // namespace vesk
