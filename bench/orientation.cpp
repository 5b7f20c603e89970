// What turning a copied screen picture upright costs (an output whose
// transform is not normal): milliseconds per picture of thread CPU time, the
// median of N turns, for each transform at 1920×1080 and 3840×2160.
//
// bench_orientation [--repeat N]

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/picture_orientation.h"

namespace {

// Counts only the CPU time of the calling thread, so waits and preemption stay out of the figure,
// as would work done on other threads. Only the difference between two calls means anything.
double threadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 21;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
  }
  // The index into this list is cast to OutputTransform below, so the order here has to follow the
  // enum's values.
  const char* names[] = {"normal",  "90",         "180",         "270",
                         "flipped", "flipped-90", "flipped-180", "flipped-270"};
  std::printf("%-12s %14s %14s\n", "transform", "1920x1080 ms", "3840x2160 ms");
  for (int t = 0; t < 8; ++t) {
    std::printf("%-12s", names[t]);
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
      const auto transform = static_cast<vesk::OutputTransform>(t);
      const int stride = w * 4;
      std::vector<std::uint8_t> buffer(std::size_t(stride) * h);
      for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 7);
      // A transform that swaps sides turns 1920×1080 into 1080×1920; the byte count stays the
      // same, but the row length changes.
      const int uw = vesk::swapsSides(transform) ? h : w;
      const int uh = vesk::swapsSides(transform) ? w : h;
      // Zero-filling writes the whole buffer before the clock starts, so first-touch page faults
      // do not land in the first turn.
      std::vector<std::uint8_t> upright(std::size_t(uw) * uh * 4);
      std::vector<double> times;
      for (int r = 0; r < repeat; ++r) {
        const double start = threadMilliseconds();
        vesk::orientPicture(buffer.data(), w, h, stride, transform, upright.data(), uw, uh, uw * 4);
        times.push_back(threadMilliseconds() - start);
      }
      // Only the middle element needs its sorted place: index 10 of the default 21.
      std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
      std::printf(" %14.2f", times[times.size() / 2]);
    }
    std::printf("\n");
  }
  return 0;
}
