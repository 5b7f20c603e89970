#pragma once
// Burst grouping: runs of times in which each follows the previous within gap.

#include <vector>

namespace vesk {

// Sorts a copy of times and groups it: a pause of at most gap (inclusive)
// between neighbours keeps a burst going, a longer one starts the next.
// Every input time lands in exactly one burst; equal times stay separate entries.
std::vector<std::vector<double>> bursts(std::vector<double> times, double gap);

}  // namespace vesk
