/*
 * Turns raw input records on the host clock into the JSON event log and a short summary on the
 * video's clock. buildEventLog derives the video's length from frame count and rate; the click,
 * typing and scroll helpers convert times to milliseconds after t0 and keep what falls within that
 * length, while the pointer track may also borrow a position from outside it. The action lists are
 * then merged, sorted by start and numbered. Saving is a separate step, done by writeEventLogFile.
 */
#include "activity/event_log.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "activity/bursts.h"
#include "base/file_system.h"
#include "protocol/output.h"

namespace vesk {
namespace {

using nlohmann::json;

// Key and scroll bursts: the largest pause inside one burst, in milliseconds.
constexpr double kTypingGapMs = 1500;
constexpr double kScrollGapMs = 350;
// A typing action needs this many key presses; fewer are stray keys.
constexpr size_t kMinTypingKeys = 3;
// A button still held when polling stopped is released this long after its press.
constexpr double kHeldClickSeconds = 0.09;
// How far outside the filmed area a press may lie and still be an action, in points.
constexpr double kClickMarginPts = 1;

json point(double t, double x, double y) {
  return json{{"t", roundTenth(t)}, {"x", roundTenth(x)}, {"y", roundTenth(y)}};
}

json pointerTrack(const EventLogInput& in, double durationMs) {
  auto relative = [&](double t) { return (t - in.t0) * 1000.0; };
  json track = json::array();
  // The newest sample from before the first frame. Its position opens the track when no sample
  // falls exactly on 0: samples at -3 and 5 ms give points at 0 and 5.
  std::optional<PointerSample> beforeStart;
  for (const auto& s : in.samples) {
    double m = relative(s.t);
    if (m < 0) {
      beforeStart = s;
      continue;
    }
    // Samples must be in ascending time order: the first one past the end stops the loop, and an
    // in-range one behind it would be lost.
    if (m > durationMs) break;
    if (m > 0 && track.empty() && beforeStart)
      track.push_back(point(0, beforeStart->x, beforeStart->y));
    track.push_back(point(m, s.x, s.y));
  }
  // No sample fell inside the video, so one position stands in for its whole length: the latest
  // from before the start, else the last recorded. Without samples the track stays an empty array.
  if (track.empty()) {
    if (beforeStart) {
      track.push_back(point(0, beforeStart->x, beforeStart->y));
    } else if (!in.samples.empty()) {
      track.push_back(point(0, in.samples.back().x, in.samples.back().y));
    } else {
      return track;
    }
  }
  // Carries the last position on to the video's end, so a non-empty track has at least two points.
  // The new point is built before push_back may reallocate the array; last must not be used after
  // that.
  const json& last = track.back();
  if (last["t"].get<double>() < durationMs || track.size() == 1) {
    track.push_back(json{{"t", roundTenth(durationMs)}, {"x", last["x"]}, {"y", last["y"]}});
  }
  return track;
}

std::vector<json> clickActions(const EventLogInput& in, double durationMs) {
  std::vector<json> actions;
  for (const auto& c : in.clicks) {
    double m = (c.down - in.t0) * 1000.0;
    bool inside = m >= 0 && m <= durationMs && c.x >= -kClickMarginPts &&
                  c.x <= in.widthPts + kClickMarginPts && c.y >= -kClickMarginPts &&
                  c.y <= in.heightPts + kClickMarginPts;
    if (!inside) continue;
    // With t0 = 100 and a press at 102.5 still held, tDown is 2500 and tUp 2590; in a video of
    // 2550 ms tUp is cut to 2550.
    double release = c.up.value_or(c.down + kHeldClickSeconds);
    double u = std::min((release - in.t0) * 1000.0, durationMs);
    actions.push_back(json{{"type", "click"},
                           {"button", c.button},
                           {"tStart", roundTenth(m)},
                           {"tDown", roundTenth(m)},
                           {"tUp", roundTenth(u)},
                           {"tEnd", roundTenth(u)},
                           {"point", {{"x", roundTenth(c.x)}, {"y", roundTenth(c.y)}}}});
  }
  return actions;
}

// The bursts of the times that lie inside the video.
std::vector<std::vector<double>> burstsInVideo(const std::vector<double>& times, double t0,
                                               double durationMs, double gap) {
  // Filtering comes before grouping, so times outside the video neither stretch a burst nor count
  // towards its size.
  std::vector<double> relative;
  for (double t : times) {
    double v = (t - t0) * 1000.0;
    if (v >= 0 && v <= durationMs) relative.push_back(v);
  }
  return bursts(std::move(relative), gap);
}

std::vector<json> typingActions(const EventLogInput& in, double durationMs) {
  std::vector<json> actions;
  for (const auto& burst : burstsInVideo(in.keyTimes, in.t0, durationMs, kTypingGapMs)) {
    // Keys at 0, 1000, 2400 and 4000 ms form a burst of three and a lone key, as the 1600 ms pause
    // exceeds the gap; only the first burst becomes an action.
    if (burst.size() < kMinTypingKeys) continue;
    json keys = json::array();
    for (double t : burst) keys.push_back(json{{"t", roundTenth(t)}});
    actions.push_back(json{{"type", "type"},
                           {"tStart", roundTenth(burst.front())},
                           {"tEnd", roundTenth(burst.back())},
                           {"keys", std::move(keys)}});
  }
  return actions;
}

// Unlike typing, there is no minimum count: a single scroll time gives an action whose tStart
// equals tEnd.
std::vector<json> scrollActions(const EventLogInput& in, double durationMs) {
  std::vector<json> actions;
  for (const auto& burst : burstsInVideo(in.scrollTimes, in.t0, durationMs, kScrollGapMs)) {
    actions.push_back(json{{"type", "scroll"},
                           {"tStart", roundTenth(burst.front())},
                           {"tEnd", roundTenth(burst.back())}});
  }
  return actions;
}

}  // namespace

json observedInputJson(const ObservedInput& observed) {
  json seen{{"pointer", observed.pointer},
            {"buttons", observed.buttons},
            {"keys", observed.keys},
            {"wheel", observed.wheel}};
  if (!observed.note.empty()) seen["note"] = observed.note;
  return seen;
}

double roundTenth(double v) { return std::round(v * 10.0) / 10.0; }

EventLog buildEventLog(const EventLogInput& in) {
  const double durationMs =
      static_cast<double>(in.frameCount) * 1000.0 / static_cast<double>(in.fps);

  std::vector<json> actions = clickActions(in, durationMs);
  for (auto& a : typingActions(in, durationMs)) actions.push_back(std::move(a));
  for (auto& a : scrollActions(in, durationMs)) actions.push_back(std::move(a));
  // Stable, so actions with the same rounded start keep the order click, type, scroll. Ids are
  // given afterwards and thus follow time.
  std::stable_sort(actions.begin(), actions.end(), [](const json& a, const json& b) {
    return a["tStart"].get<double>() < b["tStart"].get<double>();
  });
  int64_t clicks = 0;
  json actionList = json::array();
  for (size_t i = 0; i < actions.size(); ++i) {
    actions[i]["id"] = static_cast<int64_t>(i + 1);
    if (actions[i]["type"] == "click") ++clicks;
    actionList.push_back(std::move(actions[i]));
  }

  // Setting a key on a JSON array, string or number throws, so anything but an object is replaced
  // by an empty one.
  json capture = in.captureInfo.is_object() ? in.captureInfo : json::object();
  capture["sourceFrames"] = in.sourceFrames;
  capture["droppedFrames"] = in.dropped;
  // The floor of 0.001 s keeps the divisor above zero; 88 source frames over 3000 ms give 29.3.
  capture["avgSourceFps"] =
      roundTenth(static_cast<double>(in.sourceFrames) / std::max(durationMs / 1000.0, 0.001));
  capture["recordedAt"] = in.recordedAt;
  capture["os"] = in.os;

  EventLog result;
  result.log = json{
      {"version", 1},
      {"source", "desktop"},
      {"video",
       {{"file", "recording.mp4"},
        {"fps", in.fps},
        {"durationMs", roundTenth(durationMs)},
        {"width", in.pxW},
        {"height", in.pxH}}},
      {"viewport",
       {{"width", roundTenth(in.widthPts)},
        {"height", roundTenth(in.heightPts)},
        {"deviceScaleFactor", static_cast<double>(in.pxW) / in.widthPts}}},
      {"coordinates",
       "Points relative to the top-left corner of the filmed area. Multiply by deviceScaleFactor "
       "for video pixels."},
      {"time", "milliseconds since the first video frame (video t=0)."},
      {"capture", std::move(capture)},
      {"pointer", pointerTrack(in, durationMs)},
      {"actions", std::move(actionList)},
      {"dom", json::array()},
  };
  result.summary = json{{"event", "done"},
                        {"dir", in.outDir.string()},
                        {"durationMs", roundTenth(durationMs)},
                        {"frames", in.frameCount},
                        {"sourceFrames", in.sourceFrames},
                        {"droppedFrames", in.dropped},
                        {"clicks", clicks}};
  return result;
}

std::string iso8601Now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Status writeEventLogFile(const std::filesystem::path& dir, const nlohmann::json& log) {
  auto text = compactJson(log);
  // Returns before any write, so an earlier events.json stays as it was.
  if (!text) return Error{"The event log holds a value that JSON cannot represent."};
  return writeFileAtomically(dir / "events.json", *text);
}

}  // namespace vesk
