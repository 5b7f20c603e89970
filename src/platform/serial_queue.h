#pragma once
// A named serial work queue on a thread of its own: work items run one at a
// time, in the order they were queued. State confined to one queue needs no lock.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vesk {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the work already queued, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues fn and returns at once.
  void async(std::function<void()> fn);

  // Runs fn on the queue's thread and waits for it. Calling it from the queue's
  // own thread would wait for itself for ever: that aborts instead.
  void sync(const std::function<void()>& fn);

  // True when the caller runs on this queue's thread.
  bool isCurrent() const;

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace vesk
