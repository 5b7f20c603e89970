#include "platform/x11/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vesk {
namespace {

std::mutex& captureTurn() {
  static auto* turn = new std::mutex;  // never destroyed: threads may capture during exit
  return *turn;
}

// The descriptor moved to 3 or above, so that it can never be fd 0, 1 or 2
// when those were closed.
UniqueFd aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return UniqueFd(fd);
  UniqueFd low(fd);
  return UniqueFd(::fcntl(low.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

}  // namespace

Result<std::unique_ptr<StderrCapture>> StderrCapture::start() {
  std::unique_lock turn(captureTurn());
  UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  const bool wasOpen = saved.valid();
  if (!wasOpen && errno != EBADF) {
    return Error{std::string("standard error could not be set aside: ") + std::strerror(errno)};
  }
  int ends[2];
  // Non-blocking: a writer with more to say than the pipe holds must not hang.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error{std::string("no pipe for standard error: ") + std::strerror(errno)};
  }
  UniqueFd readEnd = aboveStandardStreams(ends[0]);
  UniqueFd writeEnd = aboveStandardStreams(ends[1]);
  if (!readEnd.valid() || !writeEnd.valid() || ::dup2(writeEnd.get(), STDERR_FILENO) < 0) {
    return Error{std::string("no pipe for standard error: ") + std::strerror(errno)};
  }
  return std::unique_ptr<StderrCapture>(
      new StderrCapture(std::move(turn), std::move(saved), wasOpen, std::move(readEnd)));
}

StderrCapture::StderrCapture(std::unique_lock<std::mutex> turn, UniqueFd saved, bool wasOpen,
                             UniqueFd pipe)
    : turn_(std::move(turn)), saved_(std::move(saved)), wasOpen_(wasOpen), pipe_(std::move(pipe)) {}

StderrCapture::~StderrCapture() { restore(); }

void StderrCapture::restore() {
  if (restored_) return;
  restored_ = true;
  // Also closes the last write end of the pipe, so reading ends at its end.
  if (wasOpen_) {
    ::dup2(saved_.get(), STDERR_FILENO);
  } else {
    ::close(STDERR_FILENO);
  }
  saved_.reset();
}

std::string StderrCapture::taken() {
  restore();
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_.get(), chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the end, or nothing more (the pipe does not block)
    }
  }
  return text;
}

}  // namespace vesk
