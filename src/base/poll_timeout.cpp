/*
 * Converts a deadline into a timeout that fits poll()'s int.
 */
#include "base/poll_timeout.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vesk {

int pollTimeout(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline 5 ms past gives -5, clamped to 0 because poll() would take a negative value as no
  // timeout.
  return static_cast<int>(
      std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace vesk
