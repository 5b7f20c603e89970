#pragma once
// The event journal: what the event log needs, appended to a file beside the
// video while recording, so that an abrupt end can still rebuild
// "events.json". One JSON object per line, each with a "kind":
//   recording  fps, widthPts, heightPts, pxW, pxH, capture, os (first line)
//   t0         t: host-clock seconds of the first video frame
//   frames     frames (slots so far), sourceFrames, dropped, at (ISO 8601)
//   pointer    t, x, y
//   down       click (its number), button, t, x, y
//   up         click, t
//   key, scroll  t
// Lines are only ever appended; an abrupt end may tear the last one, which
// reading ignores together with anything after it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/event_log.h"
#include "activity/polling_state.h"
#include "base/error.h"

namespace vesk {

// The journal's file name in the output directory: hidden, and clearly ours.
inline constexpr const char* kJournalFileName = ".vesk-journal";

// What a recording is, known before the first frame.
struct JournalHeader {
  int64_t fps = 0;
  double widthPts = 0;
  double heightPts = 0;
  int64_t pxW = 0;
  int64_t pxH = 0;
  nlohmann::json captureInfo = nlohmann::json::object();
  std::string os;
};

// The frame counts at one moment of the recording.
struct FrameMark {
  int64_t frames = 0;
  int64_t sourceFrames = 0;
  int64_t dropped = 0;
  std::string at;  // ISO 8601, UTC
};

// Each line ends in '\n'.
std::string journalHeaderLine(const JournalHeader& header);
std::string journalT0Line(double t0);
std::string journalFramesLine(const FrameMark& mark);

// Turns what polling added since the previous call into journal lines.
class PollingJournalCursor {
 public:
  std::string linesSince(const PollingState& state);

 private:
  size_t samples_ = 0;
  size_t clicks_ = 0;
  std::vector<size_t> openClicks_;  // journaled presses whose release is not yet
  size_t keys_ = 0;
  size_t scrolls_ = 0;
};

// What a journal holds.
struct Journal {
  std::optional<JournalHeader> header;
  std::optional<double> t0;
  std::vector<FrameMark> marks;  // in order
  std::vector<PointerSample> samples;
  std::vector<Click> clicks;
  std::vector<double> keyTimes;
  std::vector<double> scrollTimes;
};

// Reads a journal's text up to its first line that is torn or unreadable.
Journal parseJournal(std::string_view text);

// The event log's input for a video of `frames` frames rebuilt from a journal
// with a header and a t0: input after the video's end is left out, and the
// counts are those of the last mark the video reaches.
Result<EventLogInput> eventLogInputFromJournal(const Journal& journal, int64_t frames,
                                               const std::filesystem::path& outDir);

// Leaves out what happened after `end` (host-clock seconds): pointer samples,
// presses, key and scroll times.
void cutInputAt(EventLogInput& input, double end);

}  // namespace vesk
