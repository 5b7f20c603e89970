/*
 * Reads the monotonic clock as fractional seconds or whole nanoseconds, so setting the wall clock
 * does not shift times.
 */
#include "base/clock.h"

#include <ctime>

namespace vesk {

double hostSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::int64_t hostNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vesk
