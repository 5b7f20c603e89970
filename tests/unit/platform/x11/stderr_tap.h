#pragma once
// Points the test process's standard error at a pipe while it lives, so a
// test can tell whether anything reached fd 2.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vesk::testing {

class StderrTap {
 public:
  StderrTap() {
    saved_ = ::dup(STDERR_FILENO);
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) == 0) ::dup2(ends_[1], STDERR_FILENO);
  }
  ~StderrTap() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  // Everything written to fd 2 so far.
  std::string written() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends_[0], chunk, sizeof chunk)) > 0) text.append(chunk, n);
    return text;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

}  // namespace vesk::testing
