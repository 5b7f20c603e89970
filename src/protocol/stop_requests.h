#pragma once
// Stop requests: every reason a recording ends, as one stream read by the
// record command's thread alone. A controlling program ends it three ways (a
// "stop" line on standard input, the end of standard input, SIGINT, SIGTERM or
// SIGHUP when the terminal closes); the recording ends itself when its
// capture ends by itself or its writer fails.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace vesk {

struct StopReason {
  enum class Kind {
    stopLine,      // "stop" on standard input
    endOfInput,    // standard input ended
    signal,        // SIGINT, SIGTERM or SIGHUP
    captureEnded,  // the capture stopped by itself: `message` says why
    writerFailed,  // the video writer failed: `message` says why
  };
  Kind kind = Kind::stopLine;
  std::string message;

  bool operator==(const StopReason&) const = default;
};

// An unbounded thread-safe FIFO of stop reasons; producers never close it.
class StopRequestStream {
 public:
  void yield(StopReason reason);
  // Waits for the next reason.
  StopReason next();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<StopReason> reasons_;
};

// Installs the controlling program's producers and returns the stream. From
// then on SIGINT, SIGTERM and SIGHUP never end the process: every delivery
// yields `signal`. A detached thread reads standard input and yields
// `stopLine` or `endOfInput` once. Call it once per process.
std::shared_ptr<StopRequestStream> stopRequests();

// The reason a line of standard input gives, if any: "stop" when the line,
// trimmed of white space and line breaks at both ends, is exactly "stop".
bool isStopLine(const std::string& line);

}  // namespace vesk
