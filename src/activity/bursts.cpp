/*
 * Splits times into bursts in one pass after sorting, so each time needs comparing only with the
 * newest group's last entry.
 */
#include "activity/bursts.h"

#include <algorithm>

namespace vesk {

std::vector<std::vector<double>> bursts(std::vector<double> times, double gap) {
  std::sort(times.begin(), times.end());
  std::vector<std::vector<double>> groups;
  for (double v : times) {
    if (!groups.empty() && v - groups.back().back() <= gap) {
      groups.back().push_back(v);
    } else {
      groups.push_back({v});
    }
  }
  return groups;
}

}  // namespace vesk
