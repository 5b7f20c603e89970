#pragma once
// The event log ("events.json") and the summary of a recording: what input
// polling collected, on the video's own clock (milliseconds since the first
// frame) and in points relative to the filmed area's top-left corner.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "activity/input_records.h"
#include "base/error.h"
#include "platform/input_state.h"

namespace vesk {

struct EventLogInput {
  double t0 = 0;           // host-clock seconds of the first video frame
  int64_t frameCount = 0;  // frame slots in the video, > 0
  int64_t fps = 0;
  std::filesystem::path outDir;  // absolute
  double widthPts = 0;           // the filmed area, in points
  double heightPts = 0;
  int64_t pxW = 0;
  int64_t pxH = 0;
  nlohmann::json captureInfo = nlohmann::json::object();
  int64_t sourceFrames = 0;
  int64_t dropped = 0;
  std::vector<PointerSample> samples;
  std::vector<Click> clicks;
  std::vector<double> keyTimes;
  std::vector<double> scrollTimes;
  std::string recordedAt;  // ISO 8601, UTC, whole seconds, "Z"
  std::string os;          // e.g. "Linux 6.1"
};

struct EventLog {
  nlohmann::json log;      // the object written to "events.json"
  nlohmann::json summary;  // the "done" event
};

// Builds the log and the summary; pure.
EventLog buildEventLog(const EventLogInput& input);

// The capture object's "observedInput": which kinds of input the recording
// saw ("pointer", "buttons", "keys", "wheel"), and a "note" saying why some
// are missing when something said why.
nlohmann::json observedInputJson(const ObservedInput& observed);

// v rounded to one decimal, halves away from zero (0.25 → 0.3, −0.25 → −0.3).
double roundTenth(double v);

// The current time as ISO 8601 in UTC with whole seconds: 2026-12-16T15:57:12Z.
std::string iso8601Now();

// Writes "events.json" into dir atomically: a temporary file in the same
// directory, flushed to disk, then renamed over the old log. Readers never
// see a partial log.
Status writeEventLogFile(const std::filesystem::path& dir, const nlohmann::json& log);

}  // namespace vesk
