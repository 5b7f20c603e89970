// The X11 capture alone, on the display in DISPLAY, whose content should keep
// changing (demo_scene). Two runs of `seconds` each, at `fps`:
//  1. a capture stream delivering to a serial queue whose output lets every
//     picture go at once: pictures per second, idle buffers, CPU seconds per
//     second of this process and, with --server-pid, of the X server beyond
//     what it spends without capture (measured first, for as long);
//  2. the stream's work per tick timed on its own, on the same schedule:
//     milliseconds per grab (median, 99th percentile, largest), scaling included.
//
//   Xvfb :99 -screen 0 1920x1080x24 -nolisten tcp & XVFB=$!
//   DISPLAY=:99 build/fixtures/demo_scene --fps 60 &
//   DISPLAY=:99 build/bench/bench_capture [seconds, default 10] [--fps N]
//       [--size W H] [--server-pid $XVFB] [--including PID]... | [--excluding PID]...
//
// --including / --excluding film through a filter that includes or excludes
// the applications of those processes, which paints their windows one by one.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_capture_session.h"
#include "platform/x11/x11_content_source.h"

namespace {

struct Counter final : vesk::PictureSink {
  int64_t pictures = 0;  // the frame queue's
  int64_t idle = 0;
  std::atomic<bool> failed = false;
  void receive(const vesk::ScreenUpdate& update) override {
    if (update.picture) {
      ++pictures;
    } else {
      ++idle;
    }
  }
  void captureEnded(const vesk::Error& error) override {
    std::fprintf(stderr, "the stream stopped: %s\n", error.message.c_str());
    failed = true;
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

// User and system time of another process, from /proc; -1 when unreadable.
double processCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

void sleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int fps = 60;
  int serverPid = 0;
  int64_t width = 0, height = 0;
  std::optional<vesk::ContentFilter::Mode> mode;
  std::vector<int32_t> pids;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--including" || a == "--excluding") && i + 1 < argc) {
      mode = a == "--including" ? vesk::ContentFilter::Mode::includingApplications
                                : vesk::ContentFilter::Mode::excludingApplications;
      pids.push_back(std::atoi(argv[++i]));
    } else if (a == "--fps" && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (a == "--server-pid" && i + 1 < argc) {
      serverPid = std::atoi(argv[++i]);
    } else if (a == "--size" && i + 2 < argc) {
      width = std::atoll(argv[++i]);
      height = std::atoll(argv[++i]);
    } else {
      seconds = std::atof(argv[i]);
    }
  }

  vesk::X11ContentSource source;
  auto content = source.shareableContent();
  if (!content || content->displays.empty()) {
    std::fprintf(stderr, "no display: %s\n",
                 content ? "none listed" : content.error().message.c_str());
    return 1;
  }
  vesk::ContentFilter filter;
  filter.display = content->displays.front();
  if (mode) {
    filter.mode = *mode;
    for (const vesk::Application& app : content->applications) {
      if (std::find(pids.begin(), pids.end(), app.processID) != pids.end())
        filter.applications.push_back(app);
    }
  }
  vesk::StreamConfiguration configuration;
  configuration.width = width ? width : static_cast<int64_t>(filter.display.bounds.width);
  configuration.height = height ? height : static_cast<int64_t>(filter.display.bounds.height);
  configuration.fps = fps;
  configuration.queueDepth = 6;
  if (mode) {
    std::printf(
        "%s %zu of %zu applications: windows painted one by one\n",
        *mode == vesk::ContentFilter::Mode::includingApplications ? "including" : "excluding",
        filter.applications.size(), pids.size());
  }
  std::printf("capture of %.0f x %.0f into %lld x %lld at %d fps on DISPLAY=%s, %.1f s a run\n",
              filter.display.bounds.width, filter.display.bounds.height,
              static_cast<long long>(configuration.width),
              static_cast<long long>(configuration.height), fps, std::getenv("DISPLAY"), seconds);

  double serverBaseline = 0;
  if (serverPid) {
    const double before = processCpuSeconds(serverPid);
    sleepFor(seconds);
    serverBaseline = (processCpuSeconds(serverPid) - before) / seconds;
  }

  // 1. The stream as a recording runs it.
  {
    vesk::SerialQueue frameQueue("vesk.frames", vesk::QueueLatency::prompt);
    Counter counter;
    auto service = vesk::makeX11CaptureService();
    auto stream = service->makeStream(filter, configuration);
    if (auto failed = stream->start(counter, frameQueue)) {
      std::fprintf(stderr, "the capture did not start: %s\n", failed->message.c_str());
      return 1;
    }
    const double wallStart = vesk::hostSeconds();
    const double cpuStart = cpuSeconds();
    const double serverStart = serverPid ? processCpuSeconds(serverPid) : 0;
    sleepFor(seconds);
    stream->stop();
    frameQueue.sync([] {});
    const double wall = vesk::hostSeconds() - wallStart;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("pictures per second     %.1f  (%lld pictures, %lld idle buffers)\n",
                static_cast<double>(counter.pictures) / wall,
                static_cast<long long>(counter.pictures), static_cast<long long>(counter.idle));
    std::printf("CPU seconds per second  %.3f  (this process)\n", cpu / wall);
    if (serverPid) {
      const double server = (processCpuSeconds(serverPid) - serverStart) / wall;
      std::printf(
          "X server CPU s per s    %.3f  while capturing, %.3f without: %.3f for the capture\n",
          server, serverBaseline, server - serverBaseline);
    }
  }

  // 2. Each tick's work timed alone: read damage, grab, scale when needed.
  auto session = vesk::X11CaptureSession::open(filter, configuration);
  if (!session) {
    std::fprintf(stderr, "no session: %s\n", session.error().message.c_str());
    return 1;
  }
  std::vector<double> grabs;
  int64_t idle = 0;
  const auto interval = session.value()->plan().interval;
  auto deadline = std::chrono::steady_clock::now();
  const auto end = deadline + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
  while (deadline < end) {
    std::this_thread::sleep_until(deadline);
    const double start = vesk::hostSeconds();
    auto sample = session.value()->next();
    const double took = vesk::hostSeconds() - start;
    if (!sample) {
      std::fprintf(stderr, "grab failed: %s\n", sample.error().message.c_str());
      return 1;
    }
    if (sample.value() && sample.value()->picture) {
      grabs.push_back(took * 1000);
    } else {
      ++idle;
    }
    deadline = vesk::nextDeadline(deadline, interval, std::chrono::steady_clock::now());
  }
  if (grabs.empty()) {
    std::fprintf(stderr, "nothing changed on screen: no grab to time\n");
    return 1;
  }
  std::printf(
      "grab by %s: median %.2f ms, p99 %.2f ms, max %.2f ms  (%zu grabs, %lld idle ticks)\n",
      session.value()->sharesMemory() ? "MIT-SHM" : "GetImage", percentile(grabs, 0.5),
      percentile(grabs, 0.99), *std::max_element(grabs.begin(), grabs.end()), grabs.size(),
      static_cast<long long>(idle));
  return 0;
}
