// Prints every stop reason it reads as a JSON line, for the end-to-end tests.
// Optional argument: seconds to wait before the first read, so reasons pile up.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "protocol/output.h"
#include "protocol/stop_requests.h"

namespace {

const char* nameOf(vesk::StopReason::Kind kind) {
  switch (kind) {
    case vesk::StopReason::Kind::stopLine:
      return "stop";
    case vesk::StopReason::Kind::endOfInput:
      return "eof";
    case vesk::StopReason::Kind::signal:
      return "signal";
    default:
      return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto stream = vesk::stopRequests();
  vesk::emit({{"event", "installed"}});
  if (argc > 1) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[1])));
  }
  for (;;) vesk::emit({{"event", "reason"}, {"reason", nameOf(stream->next().kind)}});
}
