#pragma once
// Stop requests: the three ways a controlling program ends a recording, as one
// stream of reasons: "stop" (a line on standard input), "eof" (standard input
// ended) and "signal" (SIGINT, SIGTERM, or SIGHUP when the terminal closes).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace vesk {

// An unbounded thread-safe FIFO of stop reasons; producers never close it.
class StopRequestStream {
 public:
  void yield(std::string reason);
  // Waits for the next reason.
  std::string next();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> reasons_;
};

// Installs the producers and returns the stream. From then on SIGINT, SIGTERM
// and SIGHUP never end the process: every delivery yields "signal". A detached
// thread reads standard input and yields "stop" or "eof" once. Call it once
// per process.
std::shared_ptr<StopRequestStream> stopRequests();

// The reason a line of standard input gives, if any: "stop" when the line,
// trimmed of white space and line breaks at both ends, is exactly "stop".
bool isStopLine(const std::string& line);

}  // namespace vesk
