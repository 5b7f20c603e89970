#pragma once
// The names of the calls fakes saw, in order, from any thread.

#include <mutex>
#include <string>
#include <vector>

namespace vesk {

class CallLog {
 public:
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace vesk
