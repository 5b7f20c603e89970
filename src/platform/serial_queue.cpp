/*
 * Callers push work onto a deque under the mutex and wake the one worker thread, which pops the
 * front item and runs it with the lock released. Destruction only raises a flag; the worker leaves
 * its loop once the deque is empty too.
 */
#include "platform/serial_queue.h"

#include <cstdlib>
#include <future>
#include <pthread.h>

namespace vesk {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
  // Linux limits thread names to 15 characters; the tail is the telling part.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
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

void SerialQueue::sync(const std::function<void()>& fn) {
  if (isCurrent()) {
    // A sync onto the current queue can never run: fail loudly, never hang.
    std::abort();
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // fn is captured by reference, which holds because the caller stays blocked below until it has
  // run.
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
      wake_.wait(lock, [this] { return closing_ || !work_.empty(); });
      // The wait ends on work or on closing, so an empty deque here means closing with nothing
      // left to run.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}

}  // namespace vesk
