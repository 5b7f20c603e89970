// Input polling alone, as a recording runs it: the 4 ms timer on a serial
// queue polling the X11 input state of the display in DISPLAY. Prints ticks
// per second, the median, 99th percentile and largest interval between tick
// starts, the time a tick takes, and the process's CPU seconds per second.
//
//   Xvfb :99 -screen 0 1920x1080x24 -nolisten tcp &
//   DISPLAY=:99 build/bench/bench_input_polling [seconds, default 10]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "activity/polling_state.h"
#include "base/clock.h"
#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "platform/x11/x11_input_state.h"

namespace {

struct TimedPoller {
  vesk::PollingState state;
  vesk::InputState& input;
  vesk::HostClock clock;
  std::vector<double> starts;     // host seconds at each tick's start
  std::vector<double> durations;  // seconds each tick took

  void tick() {
    const double start = vesk::hostSeconds();
    state.poll(input, clock, {0, 0});
    starts.push_back(start);
    durations.push_back(vesk::hostSeconds() - start);
  }
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto input = vesk::X11InputState::open();
  if (!input) {
    std::fprintf(stderr, "%s\n", input.error().message.c_str());
    return 1;
  }
  auto poller = std::make_shared<TimedPoller>(TimedPoller{{}, *input.value(), {}, {}, {}});
  poller->starts.reserve(static_cast<std::size_t>(seconds * 300) + 16);
  poller->durations.reserve(poller->starts.capacity());
  poller->state.readBaseline(*input.value());

  vesk::SerialQueue queue("vesk.input", vesk::QueueLatency::prompt);
  const double wallStart = vesk::hostSeconds();
  const double cpuStart = cpuSeconds();
  vesk::RepeatingTimer timer(queue, std::chrono::milliseconds(4), [&poller] { poller->tick(); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  timer.cancel();
  queue.sync([] {});
  const double wall = vesk::hostSeconds() - wallStart;
  const double cpu = cpuSeconds() - cpuStart;

  const auto& starts = poller->starts;
  if (starts.size() < 2) {
    std::fprintf(stderr, "too few ticks\n");
    return 1;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < starts.size(); ++i)
    intervals.push_back((starts[i] - starts[i - 1]) * 1000);
  std::printf("input polling for %.1f s on DISPLAY=%s\n", wall, std::getenv("DISPLAY"));
  std::printf("ticks per second        %.1f  (%zu ticks)\n",
              static_cast<double>(starts.size() - 1) / (starts.back() - starts.front()),
              starts.size());
  std::printf("interval median         %.3f ms\n", percentile(intervals, 0.5));
  std::printf("interval p99            %.3f ms\n", percentile(intervals, 0.99));
  std::printf("interval max            %.3f ms\n",
              *std::max_element(intervals.begin(), intervals.end()));
  std::printf("tick median / p99       %.1f / %.1f us\n", percentile(poller->durations, 0.5) * 1e6,
              percentile(poller->durations, 0.99) * 1e6);
  std::printf("CPU seconds per second  %.4f  (%.2f %% of one core)\n", cpu / wall,
              cpu / wall * 100);
  return 0;
}
