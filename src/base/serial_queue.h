#pragma once
// A named serial work queue on a thread of its own: work items run one at a
// time, in the order they were queued. State confined to one queue needs no lock.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vesk {

// How soon a queue's work runs once it is due while other threads keep the
// processors busy: `prompt` asks the scheduler for short time slices.
enum class QueueLatency { normal, prompt };

class SerialQueue {
 public:
  // `name` names the thread (15 characters at most are kept).
  explicit SerialQueue(const std::string& name, QueueLatency latency = QueueLatency::normal);
  // Runs the work already queued, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues fn and returns at once.
  void async(std::function<void()> fn);

  // Queues fn once the monotonic clock reaches deadline (at once if it has):
  // the queue's thread sleeps until then, so timed work needs no other thread.
  // Work not yet due when the queue closes never runs.
  void asyncAt(std::chrono::steady_clock::time_point deadline, std::function<void()> fn);

  // Runs fn on the queue's thread and waits for it. Calling it from the queue's
  // own thread would wait for itself for ever: that aborts instead.
  void sync(const std::function<void()>& fn);

  // True when the caller runs on this queue's thread.
  bool isCurrent() const;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>
      timed_;  // by deadline, FIFO on ties
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace vesk
