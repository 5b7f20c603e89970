/*
 * Builds event logs from one fixed recording and compares the JSON with values worked out by hand.
 * Tests of a single topic copy that recording, replace or clear the lists that matter and look at
 * the part of the log these lead to. Input times are seconds on the host's clock, while the log
 * counts milliseconds from t0, so 100.5 becomes 500. Further tests cover the helpers for observed
 * input, rounding and the timestamp, and the file writer, which is tried on a real directory.
 */
#include "activity/event_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vesk {
namespace {

using nlohmann::json;

// 30 fps, 75 frames (D = 2500 ms), t0 = 100 s, an 800 × 600 point area.
EventLogInput workedExample() {
  EventLogInput in;
  in.t0 = 100.0;
  in.frameCount = 75;
  in.fps = 30;
  in.outDir = "/tmp/rec";
  in.widthPts = 800;
  in.heightPts = 600;
  in.pxW = 1600;
  in.pxH = 1200;
  in.captureInfo = {{"kind", "display"}, {"name", "screen"}, {"displayId", 7}};
  in.sourceFrames = 60;
  in.dropped = 2;
  // One sample before the video, one inside it and one after its end at 102.5, so that each is
  // treated differently.
  in.samples = {{99.9, 10.04, 20.0}, {100.5, 30.0, 40.0}, {103.0, 50.0, 60.0}};
  // No release was seen for this press, so the log has to supply one.
  in.clicks = {{"left", 100.2, std::nullopt, 100.0, 50.0}};
  in.keyTimes = {101.0, 101.0, 101.0, 102.0};
  in.scrollTimes = {100.4, 100.9};
  in.recordedAt = "2026-12-16T10:00:00Z";
  in.os = "Linux 6.1";
  return in;
}

json pt(double t, double x, double y) { return json{{"t", t}, {"x", x}, {"y", y}}; }

TEST(EventLogTest, WorkedExample) {
  EventLog result = buildEventLog(workedExample());
  const json& log = result.log;

  // Eight members are compared below; the count also notices when one of the others disappears or
  // a new one is added.
  EXPECT_EQ(log.size(), 10u);
  EXPECT_EQ(log["version"], 1);
  EXPECT_EQ(log["source"], "desktop");
  EXPECT_EQ(log["video"], (json{{"file", "recording.mp4"},
                                {"fps", 30},
                                {"durationMs", 2500.0},
                                {"width", 1600},
                                {"height", 1200}}));
  // The scale factor is pixels over points: 1600 / 800 = 2.
  EXPECT_EQ(log["viewport"],
            (json{{"width", 800.0}, {"height", 600.0}, {"deviceScaleFactor", 2.0}}));
  // The sample at 99.9 moves to 0, with x 10.04 rounded to 10.0. The one at 103.0 is past the end
  // and dropped, and the last kept position, 30/40, is repeated at 2500 so that the track reaches
  // the video's end.
  EXPECT_EQ(log["pointer"], (json::array({pt(0, 10.0, 20.0), pt(500, 30, 40), pt(2500, 30, 40)})));
  EXPECT_EQ(log["dom"], json::array());

  const json& actions = log["actions"];
  ASSERT_EQ(actions.size(), 4u);
  // A press without a release is taken to last 90 ms: 200 + 90 = 290.
  EXPECT_EQ(actions[0], (json{{"id", 1},
                              {"type", "click"},
                              {"button", "left"},
                              {"tStart", 200.0},
                              {"tDown", 200.0},
                              {"tUp", 290.0},
                              {"tEnd", 290.0},
                              {"point", {{"x", 100.0}, {"y", 50.0}}}}));
  // The pause of 500 ms between the two scrolls is long enough to keep them apart as separate
  // actions.
  EXPECT_EQ(actions[1], (json{{"id", 2}, {"type", "scroll"}, {"tStart", 400.0}, {"tEnd", 400.0}}));
  EXPECT_EQ(actions[2], (json{{"id", 3}, {"type", "scroll"}, {"tStart", 900.0}, {"tEnd", 900.0}}));
  EXPECT_EQ(actions[3]["id"], 4);
  // Typing tolerates longer pauses than scrolling: 1000 ms between the keys still makes one
  // action. The three keys at the same instant are each listed, not merged.
  EXPECT_EQ(actions[3]["type"], "type");
  EXPECT_EQ(actions[3]["tStart"], 1000.0);
  EXPECT_EQ(actions[3]["tEnd"], 2000.0);
  EXPECT_EQ(actions[3]["keys"],
            (json::array({{{"t", 1000.0}}, {{"t", 1000.0}}, {{"t", 1000.0}}, {{"t", 2000.0}}})));

  // The average rate is source frames over the video's length: 60 / 2.5 s = 24.
  EXPECT_EQ(log["capture"], (json{{"kind", "display"},
                                  {"name", "screen"},
                                  {"displayId", 7},
                                  {"sourceFrames", 60},
                                  {"droppedFrames", 2},
                                  {"avgSourceFps", 24.0},
                                  {"recordedAt", "2026-12-16T10:00:00Z"},
                                  {"os", "Linux 6.1"}}));
  // The summary's click count covers clicks alone, not all four actions.
  EXPECT_EQ(result.summary, (json{{"event", "done"},
                                  {"dir", "/tmp/rec"},
                                  {"durationMs", 2500.0},
                                  {"frames", 75},
                                  {"sourceFrames", 60},
                                  {"droppedFrames", 2},
                                  {"clicks", 1}}));
}

TEST(EventLogTest, PointerTrackEdges) {
  struct Case {
    const char* name;
    std::vector<PointerSample> samples;
    json track;
  };
  // With no sample inside the video, the last one given stands for the whole track, even if it
  // came after the end: 5/6 from 104.0, not 1/2 from 103.0. A track already ending at 2500 gets no
  // closing point, but a lone point there is doubled, so a track that isn't empty has at least
  // two. Nothing is invented at 0 when the first sample comes later, as the one at 100 shows.
  const std::vector<Case> cases = {
      {"no samples", {}, json::array()},
      {"only before the video",
       {{99.0, 1, 2}, {99.5, 3, 4}},
       json::array({pt(0, 3, 4), pt(2500, 3, 4)})},
      {"only after the video",
       {{103.0, 1, 2}, {104.0, 5, 6}},
       json::array({pt(0, 5, 6), pt(2500, 5, 6)})},
      {"a sample at exactly the first frame",
       {{99.0, 1, 2}, {100.0, 3, 4}},
       json::array({pt(0, 3, 4), pt(2500, 3, 4)})},
      {"last sample at the very end",
       {{100.0, 1, 2}, {102.5, 3, 4}},
       json::array({pt(0, 1, 2), pt(2500, 3, 4)})},
      {"a single sample at the end",
       {{102.5, 3, 4}},
       json::array({pt(2500, 3, 4), pt(2500, 3, 4)})},
      {"outside the area, unclamped",
       {{100.1, -5.25, 900.04}},
       json::array({pt(100, -5.3, 900.0), pt(2500, -5.3, 900.0)})},
  };
  for (const auto& c : cases) {
    EventLogInput in = workedExample();
    in.samples = c.samples;
    EXPECT_EQ(buildEventLog(in).log["pointer"], c.track) << c.name;
  }
}

TEST(EventLogTest, ClickEdges) {
  struct Case {
    const char* name;
    Click click;
    std::optional<std::pair<double, double>> times;  // tStart, tEnd; nothing when left out
  };
  // The press alone decides whether a click counts: one at 99.99 is dropped although its release
  // at 100.1 is inside the video. Positions may lie up to one point outside the area, so -1 and
  // 801 pass and -1.01 does not. Releases are capped at the end: 2450 + 90 = 2540 becomes 2500.
  const std::vector<Case> cases = {
      {"at the first frame", {"left", 100.0, 100.05, 10, 10}, {{0, 50}}},
      {"at the end", {"left", 102.5, std::nullopt, 10, 10}, {{2500, 2500}}},
      {"before the video", {"left", 99.99, 100.1, 10, 10}, std::nullopt},
      {"after the video", {"left", 102.6, std::nullopt, 10, 10}, std::nullopt},
      {"one point left of the area", {"right", 101.0, 101.2, -1, 10}, {{1000, 1200}}},
      {"one point beyond the right edge", {"right", 101.0, 101.2, 801, 601}, {{1000, 1200}}},
      {"more than one point outside", {"right", 101.0, 101.2, -1.01, 10}, std::nullopt},
      {"released after the end", {"left", 102.0, 104.0, 10, 10}, {{2000, 2500}}},
      {"held to the end, capped", {"left", 102.45, std::nullopt, 10, 10}, {{2450, 2500}}},
  };
  for (const auto& c : cases) {
    EventLogInput in = workedExample();
    in.clicks = {c.click};
    // Without keys and scrolls, the click is the only thing that can produce an action, so the
    // size checks below speak for it alone.
    in.keyTimes.clear();
    in.scrollTimes.clear();
    EventLog result = buildEventLog(in);
    const json& actions = result.log["actions"];
    if (!c.times) {
      // A click left out of the actions must be missing from the summary's count too.
      EXPECT_TRUE(actions.empty()) << c.name;
      EXPECT_EQ(result.summary["clicks"], 0) << c.name;
      continue;
    }
    ASSERT_EQ(actions.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(actions[0]["tStart"].get<double>(), c.times->first) << c.name;
    EXPECT_DOUBLE_EQ(actions[0]["tEnd"].get<double>(), c.times->second) << c.name;
    EXPECT_EQ(actions[0]["tDown"], actions[0]["tStart"]) << c.name;
    EXPECT_EQ(actions[0]["tUp"], actions[0]["tEnd"]) << c.name;
    EXPECT_EQ(result.summary["clicks"], 1) << c.name;
  }
}

TEST(EventLogTest, TypingAndScrollBursts) {
  EventLogInput in = workedExample();
  in.clicks.clear();
  in.samples.clear();
  // Two keys close together make nothing; eight at one tick make one action;
  // a key before the video neither counts nor bridges the pause.
  in.keyTimes = {99.5, 100.1, 100.2};
  // These come 1800 ms after the key at 100.2, a pause that starts a new group. Joined to the
  // earlier keys, the action would start at 100 and hold ten keys.
  for (int i = 0; i < 8; ++i) in.keyTimes.push_back(102.0);
  in.scrollTimes = {101.5};
  const json actions = buildEventLog(in).log["actions"];
  // One scroll is enough for an action, while two keys are not. Ids follow the start times, so the
  // scroll at 1500 gets id 1, ahead of the typing at 2000.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0],
            (json{{"id", 1}, {"type", "scroll"}, {"tStart", 1500.0}, {"tEnd", 1500.0}}));
  EXPECT_EQ(actions[1]["type"], "type");
  EXPECT_EQ(actions[1]["tStart"], 2000.0);
  EXPECT_EQ(actions[1]["tEnd"], 2000.0);
  EXPECT_EQ(actions[1]["keys"].size(), 8u);
}

TEST(EventLogTest, EqualStartsKeepClickBeforeTypingBeforeScroll) {
  EventLogInput in = workedExample();
  in.clicks = {{"left", 101.0, 101.1, 5, 5}};
  // Three keys are enough to make a typing action, so all three kinds start at 1000 and only the
  // tie rule orders them.
  in.keyTimes = {101.0, 101.2, 101.4};
  in.scrollTimes = {101.0};
  const json actions = buildEventLog(in).log["actions"];
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0]["type"], "click");
  EXPECT_EQ(actions[1]["type"], "type");
  EXPECT_EQ(actions[2]["type"], "scroll");
  EXPECT_EQ(actions[2]["id"], 3);
}

TEST(EventLogTest, AddedCaptureMembersReplaceCaptureInfo) {
  EventLogInput in = workedExample();
  // Both "os" and "sourceFrames" clash with members the log adds itself, and the log's values must
  // win. "kind" and the empty title have no rival and stay: 2 + 5 added members = 7.
  in.captureInfo = {{"kind", "window"}, {"os", "old"}, {"sourceFrames", -1}, {"title", ""}};
  const json capture = buildEventLog(in).log["capture"];
  EXPECT_EQ(capture["os"], "Linux 6.1");
  EXPECT_EQ(capture["sourceFrames"], 60);
  EXPECT_EQ(capture["title"], "");
  EXPECT_EQ(capture.size(), 7u);
}

TEST(EventLogTest, ObservedInputNamesEachKindAndANoteOnlyWhenThereIsOne) {
  // An empty note leaves the member out altogether instead of writing an empty string.
  EXPECT_EQ(observedInputJson(ObservedInput{true, false, false, false, {}}),
            (json{{"pointer", true}, {"buttons", false}, {"keys", false}, {"wheel", false}}));
  EXPECT_EQ(observedInputJson(ObservedInput{false, true, true, true, "refused"}),
            (json{{"pointer", false},
                  {"buttons", true},
                  {"keys", true},
                  {"wheel", true},
                  {"note", "refused"}}));
}

TEST(EventLogTest, RoundsHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(roundTenth(1234.56), 1234.6);
  // 0.25 is exact in binary, so this is a true half; rounding halves to even would give 0.2.
  EXPECT_DOUBLE_EQ(roundTenth(0.25), 0.3);
  EXPECT_DOUBLE_EQ(roundTenth(-0.25), -0.3);
  EXPECT_DOUBLE_EQ(roundTenth(-0.24), -0.2);
}

TEST(EventLogTest, RecordedAtIsUtcWithWholeSeconds) {
  std::string now = iso8601Now();
  // Date, 'T', time and 'Z' take 10 + 1 + 8 + 1 = 20 characters; a fraction of a second or a
  // numeric offset would make it longer.
  ASSERT_EQ(now.size(), 20u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(EventLogFileTest, WritesAtomicallyAndReplacesAnOldLog) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("vesk-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Had the new text merely been written over the old, the longer remainder would still follow it.
  std::ofstream(dir / "events.json") << "old and longer than the new one ....................";
  json log = {{"path", "a/b"}, {"n", 1}};
  ASSERT_EQ(writeEventLogFile(dir, log), std::nullopt);
  std::ifstream in(dir / "events.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The exact text pins the format: no spaces, keys in sorted order and every slash escaped.
  EXPECT_EQ(text, R"({"n":1,"path":"a\/b"})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
  std::filesystem::remove_all(dir);

  auto status = writeEventLogFile(dir, log);  // the directory is gone
  // Failure comes back as a status carrying the system's own reason, and success is nullopt.
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->message.find("No such file or directory"), std::string::npos)
      << status->message;
}

}  // namespace
}  // namespace vesk
