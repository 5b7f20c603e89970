/*
 * Writes a recording's progress as lines of JSON and rebuilds the event log's input from them. On
 * the writing side, the header, t0 and frame marks become text directly, while
 * PollingJournalCursor remembers how far into the polling state earlier calls got and emits only
 * the rest. On the reading side, parseJournal applies lines one by one until the first it cannot
 * use, and eventLogInputFromJournal checks the result, picks the counts that fit the video's
 * length and cuts later input. Both sides must agree on kinds and field names.
 */
#include "activity/journal.h"

#include <algorithm>

#include "protocol/output.h"

namespace vesk {
namespace {

using nlohmann::json;

// The fallback has no "kind", so parseJournal would stop reading at such a line.
std::string lineOf(const json& value) {
  // Journal values are finite numbers and strings: always representable.
  return compactJson(value).value_or("{}") + "\n";
}

}  // namespace

std::string journalHeaderLine(const JournalHeader& header) {
  return lineOf(json{{"kind", "recording"},
                     {"fps", header.fps},
                     {"widthPts", header.widthPts},
                     {"heightPts", header.heightPts},
                     {"pxW", header.pxW},
                     {"pxH", header.pxH},
                     {"capture", header.captureInfo},
                     {"os", header.os}});
}

std::string journalT0Line(double t0) { return lineOf(json{{"kind", "t0"}, {"t", t0}}); }

std::string journalFramesLine(const FrameMark& mark) {
  return lineOf(json{{"kind", "frames"},
                     {"frames", mark.frames},
                     {"sourceFrames", mark.sourceFrames},
                     {"dropped", mark.dropped},
                     {"at", mark.at}});
}

// The vectors in state may only grow between calls, since the members are indexes into them; one
// cursor must stay with one state.
std::string PollingJournalCursor::linesSince(const PollingState& state) {
  std::string lines;
  for (; samples_ < state.samples.size(); ++samples_) {
    const auto& s = state.samples[samples_];
    lines += lineOf(json{{"kind", "pointer"}, {"t", s.t}, {"x", s.x}, {"y", s.y}});
  }
  // Releases of presses already journaled, then new presses (a press and its
  // release within one tick give both lines at once).
  std::erase_if(openClicks_, [&](size_t i) {
    // The predicate emits the line and also drops the entry. It runs once per entry, so a release
    // is journaled once.
    const auto& up = state.clicks[i].up;
    if (up) lines += lineOf(json{{"kind", "up"}, {"click", i}, {"t", *up}});
    return up.has_value();
  });
  // A press's index is its number. If press 0 is held at one call, and by the next it is released
  // while press 1 came and went, the second call gives up 0, down 1, up 1.
  for (; clicks_ < state.clicks.size(); ++clicks_) {
    const auto& c = state.clicks[clicks_];
    lines += lineOf(json{{"kind", "down"},
                         {"click", clicks_},
                         {"button", c.button},
                         {"t", c.down},
                         {"x", c.x},
                         {"y", c.y}});
    if (c.up) {
      lines += lineOf(json{{"kind", "up"}, {"click", clicks_}, {"t", *c.up}});
    } else {
      openClicks_.push_back(clicks_);
    }
  }
  for (; keys_ < state.keyTimes.size(); ++keys_) {
    lines += lineOf(json{{"kind", "key"}, {"t", state.keyTimes[keys_]}});
  }
  for (; scrolls_ < state.scrollTimes.size(); ++scrolls_) {
    lines += lineOf(json{{"kind", "scroll"}, {"t", state.scrollTimes[scrolls_]}});
  }
  return lines;
}

namespace {

// Applies one line; false when it is not a journal line.
bool apply(Journal& journal, const json& line) {
  // at() and get() throw on a missing field or a wrong type, which parseJournal treats like a
  // false return.
  const std::string kind = line.at("kind").get<std::string>();
  if (kind == "recording") {
    JournalHeader header;
    header.fps = line.at("fps").get<int64_t>();
    header.widthPts = line.at("widthPts").get<double>();
    header.heightPts = line.at("heightPts").get<double>();
    header.pxW = line.at("pxW").get<int64_t>();
    header.pxH = line.at("pxH").get<int64_t>();
    header.captureInfo = line.at("capture");
    header.os = line.at("os").get<std::string>();
    // Stored only once complete, so a line that throws halfway leaves no partial header.
    journal.header = std::move(header);
  } else if (kind == "t0") {
    journal.t0 = line.at("t").get<double>();
  } else if (kind == "frames") {
    journal.marks.push_back(
        FrameMark{line.at("frames").get<int64_t>(), line.at("sourceFrames").get<int64_t>(),
                  line.at("dropped").get<int64_t>(), line.at("at").get<std::string>()});
  } else if (kind == "pointer") {
    journal.samples.push_back(PointerSample{line.at("t").get<double>(), line.at("x").get<double>(),
                                            line.at("y").get<double>()});
  } else if (kind == "down") {
    // Presses must arrive numbered 0, 1, 2 without gaps, since "up" lines find theirs by index.
    if (line.at("click").get<size_t>() != journal.clicks.size()) return false;
    journal.clicks.push_back(Click{line.at("button").get<std::string>(), line.at("t").get<double>(),
                                   std::nullopt, line.at("x").get<double>(),
                                   line.at("y").get<double>()});
  } else if (kind == "up") {
    const auto click = line.at("click").get<size_t>();
    if (click >= journal.clicks.size()) return false;
    journal.clicks[click].up = line.at("t").get<double>();
  } else if (kind == "key") {
    journal.keyTimes.push_back(line.at("t").get<double>());
  } else if (kind == "scroll") {
    journal.scrollTimes.push_back(line.at("t").get<double>());
  } else {
    return false;
  }
  return true;
}

}  // namespace

Journal parseJournal(std::string_view text) {
  Journal journal;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) break;  // a torn last line, or none
    // With exceptions off, broken JSON yields a discarded value, which is not an object and so
    // ends the loop.
    const json line = json::parse(text.substr(begin, end - begin), nullptr, false);
    try {
      if (!line.is_object() || !apply(journal, line)) break;
    } catch (const json::exception&) {
      break;
    }
    begin = end + 1;
  }
  return journal;
}

// The bound is inclusive: input exactly at end stays, just as buildEventLog keeps times equal to
// the duration.
void cutInputAt(EventLogInput& input, double end) {
  std::erase_if(input.samples, [&](const PointerSample& s) { return s.t > end; });
  // A release after the end stays: the log ends such a press at the video's end.
  std::erase_if(input.clicks, [&](const Click& c) { return c.down > end; });
  std::erase_if(input.keyTimes, [&](double t) { return t > end; });
  std::erase_if(input.scrollTimes, [&](double t) { return t > end; });
}

Result<EventLogInput> eventLogInputFromJournal(const Journal& journal, int64_t frames,
                                               const std::filesystem::path& outDir) {
  if (!journal.header || journal.header->fps <= 0) {
    return Error{"The journal does not say what was recorded."};
  }
  if (!journal.t0) return Error{"The journal does not say when the first frame came."};
  if (frames <= 0) return Error{"The video holds no frame."};
  const JournalHeader& header = *journal.header;
  EventLogInput in;
  in.t0 = *journal.t0;
  in.frameCount = frames;
  in.fps = header.fps;
  in.outDir = outDir;
  in.widthPts = header.widthPts;
  in.heightPts = header.heightPts;
  in.pxW = header.pxW;
  in.pxH = header.pxH;
  in.captureInfo = header.captureInfo;
  in.os = header.os;
  // The last mark within the video: its counts are the ones the video shows.
  for (const auto& mark : journal.marks) {
    // Relies on marks in ascending order. With marks at 30, 60 and 90 frames and a video of 75,
    // the counts of the mark at 60 are taken.
    if (mark.frames > frames) break;
    in.sourceFrames = mark.sourceFrames;
    in.dropped = mark.dropped;
    in.recordedAt = mark.at;
  }
  // When even the first mark lies past the video's end, its time is used while the counts stay 0.
  if (in.recordedAt.empty() && !journal.marks.empty()) in.recordedAt = journal.marks.front().at;
  in.samples = journal.samples;
  in.clicks = journal.clicks;
  in.keyTimes = journal.keyTimes;
  in.scrollTimes = journal.scrollTimes;
  // 75 frames at 30 fps end 2.5 s after t0; dividing as doubles keeps the half second.
  cutInputAt(in, in.t0 + static_cast<double>(frames) / static_cast<double>(header.fps));
  return in;
}

}  // namespace vesk
