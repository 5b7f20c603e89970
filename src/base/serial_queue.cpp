#include "base/serial_queue.h"

#include <pthread.h>

#include <cstdlib>
#include <future>

#include "base/thread_latency.h"

namespace vesk {

SerialQueue::SerialQueue(const std::string& name, QueueLatency latency) {
  thread_ = std::thread([this, latency] {
    if (latency == QueueLatency::prompt) requestShortTimeSlice();
    run();
  });
  // Linux limits thread names to 15 characters.
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void SerialQueue::asyncAt(std::chrono::steady_clock::time_point deadline,
                          std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    timed_.emplace(deadline, std::move(fn));
  }
  // The thread may be asleep until a later deadline.
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
  if (isCurrent()) {
    // A sync onto the current queue can never run: fail loudly, never hang.
    std::abort();
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        // Timed work that has come due joins the line behind what is queued.
        const auto now = std::chrono::steady_clock::now();
        while (!timed_.empty() && timed_.begin()->first <= now) {
          work_.push_back(std::move(timed_.begin()->second));
          timed_.erase(timed_.begin());
        }
        if (!work_.empty() || closing_) break;
        if (timed_.empty()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, timed_.begin()->first);
        }
      }
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}

}  // namespace vesk
