// Runs a real X11 capture stream on the display in DISPLAY, delivering on a
// real serial queue as a recording does, and reports what arrived as one
// "captured" line. The stream is destroyed before the held pictures are read,
// so the probes also show that pictures outlive their stream.
//
//   capture_stream_driver [--seconds S] [--fps N] [--display-at X Y]
//                         [--source X Y W H] [--size W H] [--queue-depth N]
//                         [--probe X Y]... [--starts N] [--hold-all]
//                         [--until-error SECONDS [--stop-in-callback]]
//                         [--including PID | --excluding PID] [--start-on DISPLAY]
//                         [--dump FILE]
//
// --display-at films the display of the inventory that holds that global
//   point (default: the main display); --source films that rectangle of it
//   (display-local points);
//   --size sets the picture size (default: the filmed area's).
// --probe reports the B, G, R, A bytes at that pixel of the first and the last
//   picture (repeatable).
// --starts N starts and at once stops the stream N times before the timed run
//   and reports the fewest pictures any of those runs delivered.
// --hold-all keeps every picture instead of only the first and the last.
// --until-error waits up to that long for the capture to end by itself, and
//   half a second more for a second one, instead of --seconds;
//   --stop-in-callback stops the stream from inside that callback.
// --including / --excluding film with a filter that includes or excludes the
//   application of that process.
// --start-on starts the stream on that display, after the inventory was read
//   from the one in DISPLAY.
// --dump writes the last picture as a binary PPM.
//
// Prints {"event":"capturing"} once the timed run's start has returned, or
// {"event":"start-failed","message"} when it failed.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/geometry.h"
#include "base/serial_queue.h"
#include "platform/capture_stream.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_content_source.h"
#include "protocol/output.h"

namespace {

using vesk::Event;

struct Options {
  double seconds = 1;
  int64_t fps = 30;
  std::optional<vesk::Point> displayAt;
  std::optional<vesk::Rect> source;
  std::optional<std::pair<int64_t, int64_t>> size;
  int queueDepth = 6;
  std::vector<std::pair<int, int>> probes;
  int starts = 0;
  bool holdAll = false;
  std::optional<double> untilError;
  bool stopInCallback = false;
  std::optional<std::pair<vesk::ContentFilter::Mode, int32_t>> application;
  std::string dump;
  std::optional<std::string> startOn;
};

// What the stream says of an end by itself, on the capture's thread.
struct Ends {
  std::atomic<int> calls = 0;
  std::mutex mutex;
  std::string message;
  std::atomic<vesk::CaptureStream*> stopHere = nullptr;  // stopped from the callback when set
  std::optional<std::string> stopInCallbackError;

  void heard(const vesk::Error& error) {
    std::optional<vesk::Error> stopped;
    if (vesk::CaptureStream* stream = stopHere.load()) stopped = stream->stop();
    std::lock_guard lock(mutex);
    message = error.message;
    if (stopped) stopInCallbackError = stopped->message;
    ++calls;
  }
};

// Counts and keeps what the stream delivers, on the frame queue; ends go to `ends`.
struct Collector final : vesk::PictureSink {
  explicit Collector(Ends& ends) : ends(ends) {}
  Ends& ends;
  bool holdAll = false;
  int64_t pictures = 0;
  int64_t idle = 0;
  bool increasing = true;
  double lastTime = -INFINITY;
  vesk::PictureRef first, last;
  std::vector<vesk::PictureRef> held;

  void receive(const vesk::ScreenUpdate& update) override {
    if (!(update.time > lastTime)) increasing = false;
    lastTime = update.time;
    if (update.picture) {
      ++pictures;
      if (!first) first = update.picture;
      last = update.picture;
      if (holdAll) held.push_back(update.picture);
    } else {
      ++idle;
    }
  }
  void captureEnded(const vesk::Error& error) override { ends.heard(error); }
};

[[noreturn]] void usage(const std::string& why) {
  vesk::emit({{"event", "error"}, {"message", "capture_stream_driver: " + why}});
  vesk::exitProcess(2);
}

Options parse(int argc, char** argv) {
  Options o;
  auto need = [&](int i, int n) {
    if (i + n >= argc) usage(std::string("missing values after ") + argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds") {
      need(i, 1), o.seconds = std::atof(argv[++i]);
    } else if (a == "--fps") {
      need(i, 1), o.fps = std::atoll(argv[++i]);
    } else if (a == "--display-at") {
      need(i, 2), o.displayAt = vesk::Point{std::atof(argv[i + 1]), std::atof(argv[i + 2])}, i += 2;
    } else if (a == "--source") {
      need(i, 4);
      o.source = vesk::Rect{std::atof(argv[i + 1]), std::atof(argv[i + 2]), std::atof(argv[i + 3]),
                            std::atof(argv[i + 4])};
      i += 4;
    } else if (a == "--size") {
      need(i, 2), o.size = {std::atoll(argv[i + 1]), std::atoll(argv[i + 2])}, i += 2;
    } else if (a == "--queue-depth") {
      need(i, 1), o.queueDepth = std::atoi(argv[++i]);
    } else if (a == "--probe") {
      need(i, 2), o.probes.emplace_back(std::atoi(argv[i + 1]), std::atoi(argv[i + 2])), i += 2;
    } else if (a == "--starts") {
      need(i, 1), o.starts = std::atoi(argv[++i]);
    } else if (a == "--hold-all") {
      o.holdAll = true;
    } else if (a == "--until-error") {
      need(i, 1), o.untilError = std::atof(argv[++i]);
    } else if (a == "--stop-in-callback") {
      o.stopInCallback = true;
    } else if (a == "--including" || a == "--excluding") {
      need(i, 1);
      o.application = {a == "--including" ? vesk::ContentFilter::Mode::includingApplications
                                          : vesk::ContentFilter::Mode::excludingApplications,
                       std::atoi(argv[++i])};
    } else if (a == "--start-on") {
      need(i, 1), o.startOn = argv[++i];
    } else if (a == "--dump") {
      need(i, 1), o.dump = argv[++i];
    } else {
      usage("unknown option " + a);
    }
  }
  return o;
}

Event probe(const vesk::PictureRef& buffer, int x, int y) {
  if (!buffer || x < 0 || y < 0 || x >= buffer->width || y >= buffer->height) return nullptr;
  const uint8_t* px = buffer->bytes + static_cast<std::size_t>(y) * buffer->stride + 4 * x;
  return Event::array({px[0], px[1], px[2], px[3]});
}

void dumpPpm(const vesk::PictureRef& buffer, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fprintf(file, "P6\n%d %d\n255\n", buffer->width, buffer->height);
  std::vector<uint8_t> row(static_cast<std::size_t>(buffer->width) * 3);
  for (int y = 0; y < buffer->height; ++y) {
    const uint8_t* src = buffer->bytes + static_cast<std::size_t>(y) * buffer->stride;
    for (int x = 0; x < buffer->width; ++x) {
      row[3 * x] = src[4 * x + 2], row[3 * x + 1] = src[4 * x + 1], row[3 * x + 2] = src[4 * x];
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  vesk::X11ContentSource source;
  auto content = source.shareableContent();
  if (!content) usage("no screen: " + content.error().message);
  const vesk::Display* display = nullptr;
  for (const auto& d : content->displays) {
    if (d.displayID == content->mainDisplayID) display = &d;
  }
  if (options.displayAt) {
    display = nullptr;
    for (const auto& d : content->displays) {
      const auto& b = d.bounds;
      const auto& p = *options.displayAt;
      if (p.x >= b.x && p.y >= b.y && p.x < b.x + b.width && p.y < b.y + b.height) display = &d;
    }
  }
  if (!display) usage("no display");

  vesk::ContentFilter filter;
  filter.display = *display;
  if (options.application) {
    filter.mode = options.application->first;
    for (const auto& app : content->applications) {
      if (app.processID == options.application->second) filter.applications.push_back(app);
    }
  }
  vesk::StreamConfiguration configuration;
  const vesk::Rect filmed =
      options.source.value_or(vesk::Rect{0, 0, display->bounds.width, display->bounds.height});
  configuration.width = options.size ? options.size->first : static_cast<int64_t>(filmed.width);
  configuration.height = options.size ? options.size->second : static_cast<int64_t>(filmed.height);
  configuration.fps = static_cast<int>(options.fps);
  configuration.queueDepth = options.queueDepth;
  configuration.sourceRect = options.source;

  if (options.startOn) setenv("DISPLAY", options.startOn->c_str(), 1);

  vesk::SerialQueue frameQueue("vesk.frames", vesk::QueueLatency::prompt);
  Ends ends;
  auto service = vesk::makeX11CaptureService();
  Event report = {{"event", "captured"}, {"filterApplications", filter.applications.size()}};

  // Start and stop at once, as a caller that writes "stop" right after "ready".
  if (options.starts > 0) {
    int64_t fewest = INT64_MAX;
    for (int i = 0; i < options.starts; ++i) {
      Collector quick(ends);
      auto stream = service->makeStream(filter, configuration);
      if (auto failed = stream->start(quick, frameQueue)) usage("start failed: " + failed->message);
      stream->stop();
      frameQueue.sync([&] { fewest = std::min(fewest, quick.pictures); });
    }
    report["fewestPicturesPerStart"] = fewest;
  }

  Collector collector(ends);
  collector.holdAll = options.holdAll;
  auto stream = service->makeStream(filter, configuration);
  if (auto failed = stream->start(collector, frameQueue)) {
    vesk::emit({{"event", "start-failed"}, {"message", failed->message}});
    vesk::exitProcess(0);
  }
  if (options.stopInCallback) ends.stopHere = stream.get();
  vesk::emit({{"event", "capturing"}});
  const auto began = std::chrono::steady_clock::now();
  if (options.untilError) {
    const auto limit = began + std::chrono::duration<double>(*options.untilError);
    while (ends.calls == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  }
  const auto stopError = stream->stop();
  const double ran =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Nothing is queued after the stop: what the queue holds now is everything.
  frameQueue.sync([] {});
  stream.reset();

  frameQueue.sync([&] {
    report["pictures"] = collector.pictures;
    report["idle"] = collector.idle;
    report["increasing"] = collector.increasing;
    report["seconds"] = ran;
    if (collector.last) {
      report["width"] = collector.last->width;
      report["height"] = collector.last->height;
      report["strideOk"] = collector.last->stride >= 4 * collector.last->width;
    }
    Event first = Event::array(), last = Event::array();
    for (const auto& [x, y] : options.probes) {
      first.push_back(probe(collector.first, x, y));
      last.push_back(probe(collector.last, x, y));
    }
    report["first"] = first;
    report["last"] = last;
    if (!options.dump.empty() && collector.last) dumpPpm(collector.last, options.dump);
  });
  report["errorCalls"] = ends.calls.load();
  {
    std::lock_guard lock(ends.mutex);
    report["errorMessage"] = ends.message;
    if (options.stopInCallback)
      report["stopInCallbackError"] = ends.stopInCallbackError.value_or("");
  }
  report["stopError"] = stopError ? Event(stopError->message) : Event(nullptr);
  vesk::emit(report);
  // Returns, so that everything is torn down as a leak checker wants to see it.
  return 0;
}
