#pragma once
// Holds what is written to standard error (fd 2) while it lives, for code that
// writes there on its own: libxcb prints the reason an X server gives for
// refusing a connection. The process never writes to standard error itself,
// so nothing of its own is swallowed. One capture at a time in the process;
// a second waits for the first to end.

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

class StderrCapture {
 public:
  // Points fd 2 at a pipe; fails, with fd 2 untouched, when there is no pipe
  // to be had.
  static Result<std::unique_ptr<StderrCapture>> start();
  // Puts fd 2 back as it was, if taken() has not.
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts fd 2 back and returns what was written meanwhile (the first 64 KiB:
  // writes beyond the pipe's room fail instead of blocking the writer).
  std::string taken();

 private:
  StderrCapture(std::unique_lock<std::mutex> turn, UniqueFd saved, bool wasOpen, UniqueFd pipe);
  void restore();

  std::unique_lock<std::mutex> turn_;
  UniqueFd saved_;  // a copy of the original fd 2
  bool wasOpen_;    // fd 2 was open before the capture
  UniqueFd pipe_;   // the read end
  bool restored_ = false;
};

}  // namespace vesk
