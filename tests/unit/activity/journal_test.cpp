/*
 * Writes a journal the way a recording does, as lines of text, and parses it back into the same
 * input. One sample journal, grown from two polling states, serves most tests: whole, cut short or
 * damaged. Parsing keeps what precedes the first bad line, and the parsed journal is then turned
 * into event log input for a video of a given number of frames. The last test covers the cutting
 * of input at a time on its own.
 */
#include "activity/journal.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using nlohmann::json;

JournalHeader header() {
  return JournalHeader{
      30, 800, 600, 1600, 1200, json{{"kind", "display"}, {"displayId", 7}}, "Linux 6.1"};
}

// A recording's polling state at two moments, the second grown from the first.
PollingState early() {
  PollingState state;
  state.samples = {{100.1, 10.25, 20.5}, {100.2, 30.0, 40.0}};
  state.clicks = {{"left", 100.3, std::nullopt, 30.0, 40.0}};
  state.keyTimes = {100.4};
  return state;
}

PollingState later() {
  PollingState state = early();
  state.samples.push_back({100.9, 50.0, 60.0});
  // This click was already written without a release, so the cursor has to notice a change in an
  // old entry, not just new entries at the end.
  state.clicks[0].up = 100.35;
  state.clicks.push_back({"right", 100.5, 100.6, 50.0, 60.0});
  state.keyTimes.push_back(100.7);
  state.scrollTimes = {100.8};
  return state;
}

std::string journalText() {
  // The cursor remembers what it has written, so one cursor must serve all the calls; a fresh one
  // would write the early entries again.
  PollingJournalCursor cursor;
  std::string text = journalHeaderLine(header());
  text += journalT0Line(100.0);
  text += journalFramesLine({1, 1, 0, "2026-12-16T10:00:00Z"});
  text += cursor.linesSince(early());
  text += cursor.linesSince(early());  // nothing new: no lines
  text += journalFramesLine({31, 25, 1, "2026-12-16T10:00:01Z"});
  // The scroll has to stay the journal's last line, because the test of torn lines cuts there.
  text += cursor.linesSince(later());
  return text;
}

TEST(JournalTest, ReadsBackWhatPollingRecorded) {
  const Journal journal = parseJournal(journalText());
  ASSERT_TRUE(journal.header);
  EXPECT_EQ(journal.header->fps, 30);
  EXPECT_EQ(journal.header->pxW, 1600);
  EXPECT_EQ(journal.header->widthPts, 800);
  EXPECT_EQ(journal.header->captureInfo["displayId"], 7);
  EXPECT_EQ(journal.header->os, "Linux 6.1");
  EXPECT_EQ(journal.t0, 100.0);
  ASSERT_EQ(journal.marks.size(), 2u);
  EXPECT_EQ(journal.marks[1].frames, 31);
  EXPECT_EQ(journal.marks[1].sourceFrames, 25);
  EXPECT_EQ(journal.marks[1].dropped, 1);

  const PollingState expected = later();
  ASSERT_EQ(journal.samples.size(), expected.samples.size());
  for (size_t i = 0; i < expected.samples.size(); ++i) {
    // Compared exactly, not nearly: times and positions must survive the trip through text
    // unchanged.
    EXPECT_EQ(journal.samples[i].t, expected.samples[i].t);
    EXPECT_EQ(journal.samples[i].x, expected.samples[i].x);
    EXPECT_EQ(journal.samples[i].y, expected.samples[i].y);
  }
  ASSERT_EQ(journal.clicks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(journal.clicks[i].button, expected.clicks[i].button);
    EXPECT_EQ(journal.clicks[i].down, expected.clicks[i].down);
    EXPECT_EQ(journal.clicks[i].up, expected.clicks[i].up);
  }
  EXPECT_EQ(journal.keyTimes, expected.keyTimes);
  EXPECT_EQ(journal.scrollTimes, expected.scrollTimes);
}

TEST(JournalTest, StopsAtATornOrDamagedLine) {
  const std::string whole = journalText();
  // Searching from size - 2 skips the final newline and finds the one before it; one further on is
  // where the last line starts.
  const Journal full = parseJournal(whole);
  // Cut inside the last line: it is torn, and everything before it counts.
  const size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  struct Case {
    std::string text;
    size_t scrolls;  // the last line is the scroll
  };
  // The unknown kind "warp" ends the reading as well, so the intact scroll line behind it is not
  // read either.
  const Case cases[] = {
      {whole, 1},
      {whole.substr(0, whole.size() - 1), 0},                  // its newline missing
      {whole.substr(0, lastLine + 5), 0},                      // torn in the middle
      {whole.substr(0, lastLine) + std::string(40, '\0'), 0},  // zeros after a power cut
      {whole.substr(0, lastLine) + "{\"kind\":\"warp\"}\n" + whole.substr(lastLine), 0},
  };
  for (const auto& c : cases) {
    const Journal journal = parseJournal(c.text);
    EXPECT_EQ(journal.scrollTimes.size(), c.scrolls);
    EXPECT_EQ(journal.keyTimes, full.keyTimes);
    EXPECT_EQ(journal.samples.size(), full.samples.size());
  }
  EXPECT_FALSE(parseJournal("").header);
  // The first 20 characters end inside the header line, which is torn and so does not count.
  EXPECT_FALSE(parseJournal(whole.substr(0, 20)).header);
}

TEST(JournalTest, ARecordedReleaseBeforeItsPressIsDamage) {
  // The release names click 0, which no line has pressed. Reading stops there, so the header
  // before it is kept and the t0 after it is lost.
  const std::string text = journalHeaderLine(header()) + "{\"click\":0,\"kind\":\"up\",\"t\":1}\n" +
                           journalT0Line(100.0);
  const Journal journal = parseJournal(text);
  EXPECT_TRUE(journal.header);
  EXPECT_FALSE(journal.t0);
  EXPECT_TRUE(journal.clicks.empty());
}

TEST(JournalTest, RebuildsTheEventLogInputUpToTheVideosEnd) {
  const Journal journal = parseJournal(journalText());
  // 15 frames at 30 fps: the video ends at t0 + 0.5 s = 100.5.
  auto input = eventLogInputFromJournal(journal, 15, "/tmp/rec");
  ASSERT_TRUE(input.ok());
  const EventLogInput& in = input.value();
  EXPECT_EQ(in.t0, 100.0);
  EXPECT_EQ(in.frameCount, 15);
  EXPECT_EQ(in.fps, 30);
  EXPECT_EQ(in.outDir, "/tmp/rec");
  EXPECT_EQ(in.pxH, 1200);
  EXPECT_EQ(in.heightPts, 600);
  // The mark at 31 frames lies beyond the video: the counts are the first mark's.
  EXPECT_EQ(in.sourceFrames, 1);
  EXPECT_EQ(in.dropped, 0);
  EXPECT_EQ(in.recordedAt, "2026-12-16T10:00:00Z");
  EXPECT_EQ(in.samples.size(), 2u);   // 100.9 is after the end
  // The end itself still counts: the second click was pressed at exactly 100.5.
  ASSERT_EQ(in.clicks.size(), 2u);    // both pressed by 100.5
  EXPECT_EQ(in.clicks[1].up, 100.6);  // released after the end: the log clips it
  EXPECT_EQ(in.keyTimes, std::vector<double>{100.4});
  EXPECT_TRUE(in.scrollTimes.empty());

  const EventLog log = buildEventLog(in);
  EXPECT_EQ(log.log["video"]["durationMs"], 500.0);
  // The last sample kept is 30/40 at 100.2, and it is carried on to the end.
  EXPECT_EQ(log.log["pointer"].back(), (json{{"t", 500.0}, {"x", 30.0}, {"y", 40.0}}));
  // Both actions are clicks, as the single key left is too few for typing.
  ASSERT_EQ(log.log["actions"].size(), 2u);
  EXPECT_EQ(log.log["actions"][1]["tEnd"], 500.0);
  EXPECT_EQ(log.summary["frames"], 15);
  EXPECT_EQ(log.summary["clicks"], 2);

  // With the whole second, every mark counts.
  auto whole = eventLogInputFromJournal(journal, 31, "/tmp/rec");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().sourceFrames, 25);
  EXPECT_EQ(whole.value().dropped, 1);
  EXPECT_EQ(whole.value().scrollTimes.size(), 1u);
}

TEST(JournalTest, RebuildingNeedsAHeaderAFirstFrameAndFrames) {
  const std::string text = journalText();
  const std::string noT0 = journalHeaderLine(header());
  // In turn, the journal lacks the first frame's time, lacks the header, or is complete but meets
  // a video without frames.
  EXPECT_FALSE(eventLogInputFromJournal(parseJournal(noT0), 10, "/d").ok());
  EXPECT_FALSE(eventLogInputFromJournal(parseJournal(journalT0Line(1.0)), 10, "/d").ok());
  EXPECT_FALSE(eventLogInputFromJournal(parseJournal(text), 0, "/d").ok());
}

TEST(JournalTest, CutsInputAfterAGivenTime) {
  EventLogInput in;
  in.samples = {{1.0, 0, 0}, {2.0, 1, 1}, {2.5, 2, 2}};
  in.clicks = {{"left", 1.5, 2.7, 0, 0}, {"right", 2.1, std::nullopt, 0, 0}};
  in.keyTimes = {1.0, 2.0, 2.0, 3.0};
  in.scrollTimes = {2.01};
  // The limit is inclusive: 2.0 stays and 2.01 goes. Clicks are judged by their press, so the one
  // from 1.5 keeps its release at 2.7 untouched, while the press at 2.1 is removed.
  cutInputAt(in, 2.0);
  EXPECT_EQ(in.samples.size(), 2u);
  ASSERT_EQ(in.clicks.size(), 1u);
  EXPECT_EQ(in.clicks[0].up, 2.7);
  EXPECT_EQ(in.keyTimes, (std::vector<double>{1.0, 2.0, 2.0}));
  EXPECT_TRUE(in.scrollTimes.empty());
}

}  // namespace
}  // namespace vesk
