// The recorder's side of bench/input-lag, which runs it on fake evdev devices
// (tests/fixtures/fake_evdev) and the input service; see bench/README.md.
//
//   bench_input_lag lag --socket PATH --devices DIR --control FILE --device eventN
//                       [--keys N] [--seed N]
//     Opens KernelInput as a recording does, polls it every 4 ms on a serial
//     queue, presses and releases a key N times 5–30 ms apart by writing to the
//     fake devices' control file, and prints, one figure a line, how long after
//     each write polling recorded the key; also when a second reader of the same
//     source received it and when the fake device queued it.
//   bench_input_lag record --socket PATH --devices DIR
//     Opens KernelInput and polls it, as one recording, until standard input
//     ends; prints "ready" once polling, then the keys and scrolls it recorded.
//   bench_input_lag inject --control FILE --device eventN --kind key|motion
//                          --rate HZ --seconds S
//     Writes HZ × S key presses (press + release) or motion reports (REL_X,
//     REL_Y, SYN_REPORT) on a grid of deadlines 1/HZ apart; prints the rate
//     achieved.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "activity/polling_state.h"
#include "base/clock.h"
#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "base/unique_fd.h"
#include "input/input_wire.h"
#include "platform/evdev/input_devices.h"
#include "platform/kernel_input/compositor_input_state.h"
#include "platform/kernel_input/kernel_input.h"
#include "platform/kernel_input/service_connection.h"

namespace {

using namespace std::chrono_literals;

// As the recorder polls (recorder.cpp).
constexpr auto kPollInterval = 4ms;
constexpr int kEvKey = 1, kEvRel = 2, kKeyA = 30, kRelX = 0, kRelY = 1;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_input_lag: %s\n", message.c_str());
  std::exit(1);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

void printFigures(const char* name, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("%s none\n", name);
    return;
  }
  std::printf("%s %.3f %.3f %.3f\n", name, percentile(ms, 0.5), percentile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()));
}

void sleepUntil(double seconds) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds);
  at.tv_nsec = static_cast<long>((seconds - static_cast<double>(at.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The fake devices' control file: each write is applied whole, at once.
class Control {
 public:
  Control(const std::string& path, std::string device)
      : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)), device_(std::move(device)) {
    if (!fd_.valid()) fail("cannot open " + path + ": " + std::strerror(errno));
    const std::string key = std::to_string(kEvKey) + " " + std::to_string(kKeyA);
    // Each with its SYN_REPORT (type 0, code 0).
    press_ = "emit " + device_ + " " + key + " 1 0 0 0\nemit " + device_ + " " + key + " 0 0 0 0\n";
  }

  // A press and its release; returns the host time just before the write.
  double key() { return write(press_); }

  double motion(int dy) {
    return write("emit " + device_ + " " + std::to_string(kEvRel) + " " + std::to_string(kRelX) +
                 " 1 " + std::to_string(kEvRel) + " " + std::to_string(kRelY) + " " +
                 std::to_string(dy) + " 0 0 0\n");
  }

 private:
  double write(const std::string& text) {
    const double at = vesk::hostSeconds();
    const ssize_t n = ::write(fd_.get(), text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size()))
      fail(std::string("control: ") + std::strerror(errno));
    return at;
  }

  vesk::UniqueFd fd_;
  std::string device_;
  std::string press_;
};

// Polling as a recording runs it: the baseline, then a tick every 4 ms on a
// prompt serial queue, the state confined to that queue.
class Poller {
 public:
  explicit Poller(vesk::InputState& input) : input_(input) {}

  void start() {
    state_.readBaseline(input_);
    timer_ = std::make_unique<vesk::RepeatingTimer>(queue_, kPollInterval, [this] {
      state_.poll(input_, clock_, {0, 0});
      ++ticks_;
    });
  }

  // Stops ticking and returns what the ticks recorded.
  vesk::PollingState stop() {
    timer_.reset();
    vesk::PollingState copy;
    queue_.sync([&] { copy = state_; });
    return copy;
  }

  std::size_t ticks() const { return ticks_; }

 private:
  vesk::InputState& input_;
  vesk::HostClock clock_;
  vesk::PollingState state_;
  std::size_t ticks_ = 0;
  vesk::SerialQueue queue_{"vesk.input", vesk::QueueLatency::prompt};
  std::unique_ptr<vesk::RepeatingTimer> timer_;
};

// A second reader of the source the recording reads, on a thread of its own
// as KernelInput's reader: when each key press reached a reader, and the time
// the device stamped on it. Polling can record a key no earlier than this.
class DeliveryWatch {
 public:
  struct Seen {
    double received;  // host seconds
    double stamped;   // the device's event time, host seconds
  };

  // Through the service when it admits us, else from the devices; a refusal
  // fails, since the recording would then read the devices instead.
  DeliveryWatch(const std::filesystem::path& socket, const std::filesystem::path& devices)
      : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    vesk::ServiceAnswer answer = vesk::connectToInputService(socket, 3000ms);
    if (auto* admitted = std::get_if<vesk::ServiceAdmitted>(&answer)) {
      path_ = "service";
      thread_ = std::thread(
          [this, fd = std::move(admitted->fd), unread = std::move(admitted->unread)]() mutable {
            readService(fd.get(), std::move(unread));
          });
      return;
    }
    if (auto* refused = std::get_if<vesk::ServiceRefused>(&answer))
      fail("the input service refused: " + refused->reason);
    auto opened = vesk::InputDevices::open(devices);
    if (!opened.ok()) fail("cannot read the devices in " + devices.string());
    path_ = "devices";
    thread_ =
        std::thread([this, d = std::move(opened).value()]() mutable { readDevices(std::move(d)); });
  }

  ~DeliveryWatch() {
    const std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }

  const std::string& path() const { return path_; }

  std::vector<Seen> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  void note(const vesk::InputEvent& event, double received) {
    if (event.kind != vesk::InputKind::KeyPress) return;
    std::lock_guard lock(mutex_);
    seen_.push_back({received, static_cast<double>(event.timeNs) * 1e-9});
  }

  void readService(int fd, std::string received) {
    std::array<char, 4096> buffer;
    double at = vesk::hostSeconds();
    for (;;) {
      vesk::takeWireLines(received, [&](const vesk::WireLine& line) {
        if (const auto* event = std::get_if<vesk::InputEvent>(&line)) note(*event, at);
        return true;
      });
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      at = vesk::hostSeconds();
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  void readDevices(vesk::InputDevices devices) {
    std::vector<vesk::InputEvent> events;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{devices.pollFd(), POLLIN, 0},
                                pollfd{stop_.get(), POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      events.clear();
      devices.process(events);
      const double at = vesk::hostSeconds();
      for (const auto& e : events) note(e, at);
    }
  }

  vesk::UniqueFd stop_;
  std::string path_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

std::unique_ptr<vesk::CompositorInputState> openInput(const std::string& socket,
                                                      const std::string& devices) {
  // No pointer position: as on sway, whose IPC has none.
  auto input = std::make_unique<vesk::CompositorInputState>(
      nullptr, vesk::KernelInput::open({socket, devices}));
  const vesk::ObservedInput seen = input->observed();
  if (!seen.keys)
    fail("the recording sees no keys" + (seen.note.empty() ? std::string() : ": " + seen.note));
  return input;
}

int lagMode(std::map<std::string, std::string>& args) {
  const int keys = std::stoi(args.count("keys") ? args["keys"] : "400");
  const unsigned seed = static_cast<unsigned>(std::stoul(args.count("seed") ? args["seed"] : "1"));
  if (keys < 1) fail("--keys must be at least 1");
  Control control(args["control"], args["device"]);
  auto input = openInput(args["socket"], args["devices"]);
  DeliveryWatch watch(args["socket"], args["devices"]);

  // One press first, seen by both readers, so the service has opened the
  // devices and every path is warm before anything is timed.
  const std::uint32_t before = input->keyDownCount();
  control.key();
  const double giveUp = vesk::hostSeconds() + 5;
  while (input->keyDownCount() == before || watch.count() == 0) {
    if (vesk::hostSeconds() > giveUp) fail("a key press never arrived");
    std::this_thread::sleep_for(1ms);
  }
  watch.take();

  Poller poller(*input);
  poller.start();
  std::mt19937 random(seed);
  // Real-valued gaps, so presses fall anywhere within a tick.
  std::uniform_real_distribution<double> gap(0.005, 0.030);
  std::vector<double> injected;
  injected.reserve(static_cast<std::size_t>(keys));
  double deadline = vesk::hostSeconds() + 0.05;
  for (int i = 0; i < keys; ++i) {
    sleepUntil(deadline);
    injected.push_back(control.key());
    deadline += gap(random);
  }
  // Well beyond the slowest tick, so every press is in.
  std::this_thread::sleep_for(300ms);
  const vesk::PollingState state = poller.stop();
  const std::vector<DeliveryWatch::Seen> delivered = watch.take();

  std::printf("path %s\n", watch.path().c_str());
  std::printf("injected %zu\n", injected.size());
  std::printf("recorded %zu\n", state.keyTimes.size());
  std::printf("delivered %zu\n", delivered.size());
  std::printf("ticks %zu\n", poller.ticks());
  // A tick records one time for each press it counted, in order: the n-th
  // recorded time is the n-th press's.
  std::vector<double> lag, reached, queued;
  for (std::size_t i = 0; i < std::min(injected.size(), state.keyTimes.size()); ++i)
    lag.push_back((state.keyTimes[i] - injected[i]) * 1000);
  for (std::size_t i = 0; i < std::min(injected.size(), delivered.size()); ++i) {
    reached.push_back((delivered[i].received - injected[i]) * 1000);
    queued.push_back((delivered[i].stamped - injected[i]) * 1000);
  }
  printFigures("lag_ms", lag);
  printFigures("delivery_ms", reached);
  printFigures("queued_ms", queued);
  const bool complete =
      state.keyTimes.size() == injected.size() && delivered.size() == injected.size();
  return complete ? 0 : 3;
}

int recordMode(std::map<std::string, std::string>& args) {
  auto input = openInput(args["socket"], args["devices"]);
  Poller poller(*input);
  poller.start();
  std::printf("ready\n");
  std::fflush(stdout);
  // Until the caller closes our standard input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  const vesk::PollingState state = poller.stop();
  std::printf("keys %zu\nscrolls %zu\nticks %zu\n", state.keyTimes.size(), state.scrollTimes.size(),
              poller.ticks());
  return 0;
}

int injectMode(std::map<std::string, std::string>& args) {
  const double rate = std::stod(args["rate"]);
  const double seconds = std::stod(args["seconds"]);
  const std::string kind = args["kind"];
  if (rate <= 0 || seconds <= 0) fail("--rate and --seconds must be positive");
  if (kind != "key" && kind != "motion") fail("--kind is key or motion");
  Control control(args["control"], args["device"]);
  const double period = 1.0 / rate;
  const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
  double deadline = vesk::hostSeconds();
  double first = 0, last = 0;
  std::size_t written = 0;
  std::size_t late = 0;  // writes that found their deadline a whole period gone
  int dy = 1;
  while (written < count) {
    sleepUntil(deadline);
    if (kind == "key") {
      last = control.key();
    } else {
      last = control.motion(dy);
      dy = -dy;  // back and forth: the pointer stays put overall
    }
    if (written++ == 0) first = last;
    deadline += period;
    const double now = vesk::hostSeconds();
    // A late write is not made up for with a burst: a mouse does not do that.
    if (now > deadline + period) {
      ++late;
      deadline = now;
    }
  }
  // Writes per second between the first and the last.
  const double achieved = written > 1 ? static_cast<double>(written - 1) / (last - first) : 0.0;
  std::printf("written %zu\nseconds %.3f\nrate %.1f\nlate %zu\n", written, last - first, achieved,
              late);
  return 0;
}

constexpr const char* kUsage =
    "usage: bench_input_lag lag --socket PATH --devices DIR --control FILE --device eventN "
    "[--keys N] [--seed N]\n"
    "       bench_input_lag record --socket PATH --devices DIR\n"
    "       bench_input_lag inject --control FILE --device eventN --kind key|motion --rate HZ "
    "--seconds S\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string mode = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--")) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    args[name.substr(2)] = argv[i + 1];
  }
  if ((argc - 2) % 2 != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto require = [&](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (!args.count(name)) fail(std::string("--") + name + " is missing\n" + kUsage);
  };
  if (mode == "lag") {
    require({"socket", "devices", "control", "device"});
    return lagMode(args);
  }
  if (mode == "record") {
    require({"socket", "devices"});
    return recordMode(args);
  }
  if (mode == "inject") {
    require({"control", "device", "kind", "rate", "seconds"});
    return injectMode(args);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
