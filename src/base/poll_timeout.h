#pragma once
// The timeout poll() takes to wait until a deadline.

#include <chrono>

namespace vesk {

// Milliseconds left until `deadline`, rounded up so that a wait does not end
// just before it; 0 once it passed; -1 (no timeout) for time_point::max().
int pollTimeout(std::chrono::steady_clock::time_point deadline);

}  // namespace vesk
