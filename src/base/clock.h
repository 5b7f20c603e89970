#pragma once
// The host clock: seconds since an arbitrary origin on CLOCK_MONOTONIC.
// Capture presentation times, polling times and the stop time all use it.

#include <cstdint>

namespace vesk {

double hostSeconds();
// The same clock in whole nanoseconds, as input devices stamp their events.
std::int64_t hostNanoseconds();

// A clock that can be replaced in tests where time matters.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The real host clock.
class HostClock final : public Clock {
 public:
  double now() const override { return hostSeconds(); }
};

}  // namespace vesk
